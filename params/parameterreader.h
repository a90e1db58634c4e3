#pragma once

#include "zelcommunication.h"
#include "zelparams.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reads every parameter of a store from the motor and hands on each value it gets: up to five
// attempts a parameter; an index the motor lacks or holds empty is passed over. After two
// parameters in a row got no reply to any attempt the motor is taken for gone and the rest is
// left unread, instead of costing another 15 s a parameter. A parameter the motor refused (an
// error reply, a reply it could not use) is named as refused: the motor is there, and the reading
// goes on.
class ParameterReader
{
public:
    static constexpr int Attempts = 5;
    static constexpr int FailedInARowToStop = 2;
    // The names a message lists before it says how many more there are.
    static constexpr int NamesListed = 10;

    using ReadFn = std::function<ZelCommunication::zm_parameter_read_status(
        quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param)>;

    // What the reading shows on its way; every member may be empty.
    struct Events
    {
        // A value the motor gave; the window shows it (UpdateValueFromDevice), others print it.
        std::function<void(const ZelCommunication::zm_flash_data_parameter_t &reply)> valueRead;
        std::function<void(int parameters)> objectStarted;
        std::function<void(int retry)> retrying;
        std::function<void()> parameterDone;
        // Checked before every attempt: true ends the reading at once (leaving, Abort).
        std::function<bool()> stopRequested;
        // Asked after an attempt that failed: why the motor refused it when it did answer (its
        // error code in words), empty when nothing came. Without it every failure is silence.
        std::function<QString()> refusal;
    };

    struct Outcome
    {
        int answered = 0;    // parameters the motor answered, with a value or not
        QStringList failed;  // names whose every attempt got no reply
        QStringList refused; // "name: reason" of those the motor answered without a value
        QStringList unread;  // names left unread once the motor was taken for gone
        bool stopped = false;
    };

    static Outcome readAll(ZelParams &store, const ReadFn &read, const Events &events = {});
    // The operator's message about what could not be read; empty when everything was.
    static QString failureText(const Outcome &outcome);
};

// The checks a parameter write must pass before anything is sent.
namespace ParameterWriteGate {

enum class Verdict {
    Ok,
    VersionMismatch, // the file is for another application version
    OutOfRange,      // some value (on screen or not) is out of its range
};
Verdict check(ZelParams &store, const QString &motorApplicationVersion);
// The parameters whose value is out of its range, hidden groups too: "name: value (min .. max)".
QStringList outOfRange(const ZelParams &store);

} // namespace ParameterWriteGate
