#pragma once

#include "clisession.h"

#include <QString>
#include <QTextStream>

#include <memory>

class CanTrace;

// A CAN trace recorded around a run of zel-cli (`--trace FILE`, the `trace` command) and saved
// once the run has ended, also when it failed or was interrupted: that is when it is wanted most.
class CliTraceFile
{
public:
    CliTraceFile();
    ~CliTraceFile();

    // Checks before the run that `path` can take a trace: a suffix that names a format and a
    // folder that exists. False, with a message, when it cannot.
    bool prepare(const QString &path, QTextStream &err);
    bool prepared() const { return m_trace != nullptr; }
    // The ring the run's link records into; null unless prepared.
    CanTrace *trace() const { return m_trace.get(); }
    // Saves what was recorded and returns the run's exit code: its own, or OutputLost when the
    // file could not be written after a job that was done.
    int finish(int code, QTextStream &err);

private:
    QString m_path;
    std::unique_ptr<CanTrace> m_trace;
};

namespace CliTrace {

// zel-cli trace: listens on the bus for `seconds` (Ctrl-C ends it sooner) and saves every frame
// to `output`, in the format of its suffix. Nothing is sent.
int record(const CliOptions &options, double seconds, const QString &output, QTextStream &err);

} // namespace CliTrace
