#include "clitrace.h"

#include "cantrace.h"
#include "cliinterrupt.h"
#include "tracewriter.h"

#include <QDir>
#include <QFileInfo>

CliTraceFile::CliTraceFile() = default;
CliTraceFile::~CliTraceFile() = default;

bool CliTraceFile::prepare(const QString &path, QTextStream &err)
{
    if (!TraceWriter::formatForFile(path)) {
        err << "zel-cli: a trace file's name ends in " << TraceWriter::suffixesText() << ": "
            << path << Qt::endl;
        return false;
    }
    // Found out now rather than after a flash the trace was wanted for.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        err << "zel-cli: the trace cannot be written into "
            << QDir::toNativeSeparators(folder.filePath()) << Qt::endl;
        return false;
    }
    m_path = path;
    m_trace = std::make_unique<CanTrace>();
    return true;
}

int CliTraceFile::finish(int code, QTextStream &err)
{
    if (!m_trace)
        return code;
    QString error;
    if (!TraceWriter::save(m_path, *m_trace, &error)) {
        err << "zel-cli: the CAN trace could not be written to " << m_path << " (" << error << ")"
            << Qt::endl;
        return code == Done ? OutputLost : code;
    }
    err << "zel-cli: " << m_trace->size() << " CAN frames saved to " << m_path;
    if (m_trace->dropped() > 0)
        err << " (the last " << m_trace->capacity() << "; " << m_trace->dropped()
            << " older ones were dropped)";
    err << Qt::endl;
    return code;
}

int CliTrace::record(const CliOptions &options, double seconds, const QString &output,
                     QTextStream &err)
{
    const CliInterrupt::Job job;
    CliTraceFile file;
    if (!file.prepare(output, err))
        return UsageError;
    CliOptions traced = options;
    traced.trace = file.trace();
    int code = Done;
    {
        CliSession session(traced, err);
        code = session.open();
        if (code != Done)
            return code; // nothing was heard: no file
        err << "zel-cli: recording every CAN frame for " << seconds << " s (Ctrl-C ends it sooner)"
            << Qt::endl;
        if (!session.wait(int(seconds * 1000)))
            code = Interrupted;
    }
    return file.finish(code, err);
}
