#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// zel-cli and zel-motor-sim as processes of a test.

struct CliRun
{
    int exitCode = -1; // -2: crashed
    QString out;
    QString err;
};

// Waits for a started program (at most a minute; killed after that) and takes its exit code and
// output.
CliRun finishRun(QProcess &process);
// Exit code, standard output and standard error, for a failed check's message.
QString describe(const CliRun &run);

// zel-motor-sim (`program`) on a virtualcan bus of its own, at a free port; it opens the bus
// first, so it hosts it. The interface to reach it on, or an empty one when it did not come up.
QString startMotorProcess(const QString &program, QProcess &motor, const QStringList &args);

class QCanBusDevice;

// A third party on a virtualcan bus that a test's zel-cli and zel-motor-sim processes share: it
// calls `onBlock` when the first frame of a bootloader block with the command byte `command`
// goes out from the tool (the n-th one, counting from 1), once. Events are delivered while the
// test's event loop runs (QTRY_...).
class BlockWatch
{
public:
    BlockWatch(const QString &iface, int command, int nth, std::function<void()> onBlock);
    ~BlockWatch();
    bool connected() const;
    bool seen() const { return m_seen; }

private:
    void take(const QByteArray &bytes);

    std::unique_ptr<QCanBusDevice> m_device;
    QByteArray m_stream;    // the blocks' bytes as they came
    bool m_checked = false; // the block at the stream's start was looked at
    int m_command;
    int m_nth;
    int m_count = 0;
    bool m_seen = false;
    std::function<void()> m_onBlock;
};
