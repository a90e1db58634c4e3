#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <optional>

// zel-cli on several adapters at once (--interface a,b,c): one motor on each, each command run on
// a thread of its own with its own link, its output kept apart and printed per interface when
// every job has ended, then a summary table.
namespace CliGang {

// The interfaces the command line names (--interface a,b or --interface repeated), in order;
// empty when it names none.
QStringList interfaces(const QStringList &args);

// Runs one command line as zel-cli's main does; its exit code.
using Runner = std::function<int(const QStringList &args, QTextStream &out, QTextStream &err)>;
// Runs the command line once per interface, in parallel, through `runner`, each with
// `--interface NAME` alone; the worst exit code (the highest: an interrupt ranks above all).
// Nothing when the command line names fewer than two interfaces or asks for help: it is run as
// one command then.
std::optional<int> run(const QStringList &args, QTextStream &out, QTextStream &err,
                       const Runner &runner);

} // namespace CliGang

// The job a gang's worker thread runs: what its commands learn from it and tell it. Null on any
// other thread, where commands run as they always have.
class CliGangJob
{
public:
    // tell: puts a line on the operator's terminal at once, from the gang's thread.
    CliGangJob(const QString &interface, std::function<void(const QString &)> tell)
        : m_interface(interface)
        , m_tell(std::move(tell))
    {}
    static CliGangJob *current();

    // The adapter's interface; --demo runs its simulated motor on a stand-in bus of this name.
    QString interface() const { return m_interface; }
    // The motor's serial, from the production info it gave last.
    std::optional<qint64> serial() const { return m_serial; }
    void setSerial(std::optional<qint64> serial) { m_serial = serial; }
    // A step of the job worth seeing while it runs ("downloading"); its own output waits until
    // every job has ended.
    void tell(const QString &what) const { m_tell(what); }

private:
    QString m_interface;
    std::optional<qint64> m_serial;
    std::function<void(const QString &)> m_tell;
};
