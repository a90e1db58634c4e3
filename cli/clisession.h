#pragma once

#include "zelcommunication.h"

#include <QString>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <memory>

class CanTrace;
class MotorSimulator;
class RecordStore;
class UnitJob;
class QEventLoop;

// Exit codes a script can act on; listed in --help and the README.
enum ExitCode {
    Done = 0,
    UsageError = 1,
    NoAdapter = 2,       // adapter or bus not available
    MotorSilent = 3,     // the motor does not answer
    FileNotLoadable = 4, // the file cannot be read or is not what it claims
    GateRefused = 5,     // a check before writing refused (version, range)
    MotorRefused = 6,    // the motor answered a command with an error
    OutputLost = 7,      // the result could not be written (standard output closed or full)
    // The unit records cannot be written or read: the job was not started (or, after it was
    // done, its record not completed).
    RecordsUnavailable = 8,
    // Ctrl-C, SIGTERM or SIGHUP: the process then ends with 128 + the signal
    // (CliInterrupt::exitCode()), 130 for Ctrl-C.
    Interrupted = 130,
};

// The bit rates the motor runs at, as the connection page offers them. Any other rate would only
// end in a motor that does not answer.
constexpr uint32_t CanBitRates[] = {125000, 250000, 500000, 1000000};
bool isCanBitRate(uint32_t bitRate);
// "125000, 250000, 500000 or 1000000", for messages.
QString canBitRatesText();

// The options every command takes.
struct CliOptions
{
    QString plugin;
    QString interface;
    uint32_t bitRate = 125000;
    uint16_t canId = 0x12;
    bool extended = false;
    bool admin = false;
    bool demo = false;
    // --demo with a simulated motor that outlives the session (a recipe's steps, each a session
    // of its own, talk to one motor): the session starts none of its own.
    bool demoMotorShared = false;
    // The limits of the link's exchanges: the protocol's unless a caller (a test) sets others.
    ZelCommunication::Timing timing;
    // How long a key program (secure --key-command) may take to print the key.
    int keyCommandWaitMs = 30000;
    // Where the link records every frame it sends and receives (--trace); null for nowhere.
    CanTrace *trace = nullptr;
    // Where the jobs that write to the motor are recorded, and the station's name; null: not
    // recorded (CliRecords::recorded).
    RecordStore *records = nullptr;
    QString station;
    // The record of the job under way: each identification of the motor goes into it.
    UnitJob *record = nullptr;
};

// One command's connection to the motor: the link (and, for --demo, a simulated motor on an
// in-process bus), the motor put into its bootloader and released again at the end, as the
// window does when it closes. Ctrl-C cancels what waits and ends in an orderly way.
class CliSession
{
public:
    CliSession(const CliOptions &options, QTextStream &err);
    ~CliSession();

    // The simulated motor of --demo, started on the demo bus (the gang job's interface when
    // there is one); null, with a message, when it did not start.
    static std::unique_ptr<MotorSimulator> startDemoMotor(const CliOptions &options,
                                                          QTextStream &err);

    ZelCommunication &link() { return m_link; }
    // Opens the adapter at the options' rate; NoAdapter with a message when it cannot.
    int open();
    // Puts the motor into its bootloader and reads its application version (which also tells
    // that it answers); MotorSilent or MotorRefused with a message when it does not. A motor
    // whose bootloader reports no application answers too (noApplication()): it waits for
    // firmware, and the version stays empty.
    int enterBootloader(QString *applicationVersion = nullptr);
    // open() and then enterBootloader(): the start of every command that talks to the motor.
    int connect(QString *applicationVersion = nullptr);
    bool noApplication() const { return m_noApplication; }
    // Sends a motor this session put into its bootloader back to its application. False, with a
    // message saying where the motor is, when it did not confirm.
    bool release();
    // The motor left its bootloader by itself (an upgrade restarts it): nothing to release.
    void leftBootloader() { m_inBootloader = false; }
    // What Ctrl-C would leave the motor with, said when it comes; empty: as it was found.
    void setMotorState(const QString &state) { m_motorState = state; }
    // The exit code of the last failed exchange: refused by the motor, silent, or interrupted.
    int failureCode() const;
    // This session, or the process before it began, was interrupted.
    bool interrupted() const;
    // Waits, keeping the event loop (and a simulated motor) running; false when interrupted.
    bool wait(int ms);
    // Waits until done() holds or `ms` have passed, whichever is first, the link's motor kept
    // served; wakeOn connects what may make done() true to the loop's quit. False when
    // interrupted.
    bool waitUntil(const std::function<bool()> &done, int ms,
                   const std::function<void(QEventLoop &)> &wakeOn);

private:
    void onInterrupt();
    // Runs a wait's loop, which an interrupt ends.
    void runWait(QEventLoop &loop);

    CliOptions m_options;
    QTextStream &m_err;
    ZelCommunication m_link;
    std::unique_ptr<MotorSimulator> m_demoMotor;
    bool m_inBootloader = false;
    bool m_noApplication = false;
    bool m_interrupted = false;
    bool m_releasing = false; // release() waits for the motor's reset
    QString m_motorState;
    int m_identifications = 0;
    QEventLoop *m_wait = nullptr; // the wait() or waitForProcess() under way
};
