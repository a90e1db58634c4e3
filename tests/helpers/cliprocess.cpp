/*
 * Runs the command-line tool and the motor simulator as test processes and watches the virtualcan
 * bus they share. startMotorProcess picks a free port and waits for the simulator to report
 * running; BlockWatch joins that bus, rebuilds the tool's bootloader stream from its 0x100 frames
 * and calls its callback once, at the n-th block with the chosen command.
 */
#include "cliprocess.h"

#include "clienvironment.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QDeadlineTimer>
#include <QTcpServer>

CliRun finishRun(QProcess &process)
{
    CliRun run;
    // A program that never starts or runs past a minute is killed and keeps CliRun's default exit
    // code, -1.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("(the program did not finish) ") + process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const CliRun &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err);
}

QString startMotorProcess(const QString &program, QProcess &motor, const QStringList &args)
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which is freed again at once so the simulator can
    // take it.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    const QString iface = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
    probe.close();
    motor.setProcessEnvironment(cliTestEnvironment());
    motor.start(program, QStringList{"--plugin", "virtualcan", "--interface", iface} + args);
    QByteArray started;
    QDeadlineTimer deadline(10000);
    // Output is gathered piece by piece until it holds running, ten seconds pass or the process
    // exits.
    while (!started.contains("running") && !deadline.hasExpired() &&
           motor.state() != QProcess::NotRunning) {
        motor.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        started += motor.readAllStandardOutput();
    }
    return started.contains("running") ? iface : QString();
}

BlockWatch::BlockWatch(const QString &iface, int command, int nth, std::function<void()> onBlock)
    : m_command(command)
    , m_nth(nth)
    , m_onBlock(std::move(onBlock))
{
    m_device.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), iface));
    if (!m_device)
        return;
    QObject::connect(m_device.get(), &QCanBusDevice::framesReceived, m_device.get(), [this] {
        while (m_device->framesAvailable()) {
            const QCanBusFrame frame = m_device->readFrame();
            // The tool's blocks go to the bootloader on 0x100, each cut into frames: the stream
            // of them is put together again, so that a data byte is never taken for a command.
            if (frame.frameId() == 0x100 && !frame.hasExtendedFrameFormat())
                take(frame.payload());
        }
    });
    m_device->connectDevice();
}

BlockWatch::~BlockWatch() = default;

void BlockWatch::take(const QByteArray &bytes)
{
    m_stream += bytes;
    // A block: PCB, sequence, length (16 bits, low byte first), the command byte and its data,
    // and a CRC of two bytes when the PCB says so.
    while (m_stream.size() >= 5) {
        // A block is judged once, as soon as its first five bytes are in; the count rises only for
        // blocks whose PCB high nibble is 0xA and whose command byte matches.
        if (!m_checked) {
            m_checked = true;
            if ((quint8(m_stream[0]) & 0xF0) == 0xA0 && quint8(m_stream[4]) == m_command &&
                ++m_count == m_nth && !m_seen) {
                m_seen = true;
                m_onBlock();
            }
        }
        // Example: PCB 0xA2 with length bytes 03 00 gives 4 + 3 + 2 = 9 bytes; until all nine have
        // arrived the method returns and waits for more.
        const int size = 4 + (quint8(m_stream[2]) | (quint8(m_stream[3]) << 8)) +
                         ((quint8(m_stream[0]) & 0x02) ? 2 : 0);
        if (m_stream.size() < size)
            return;
        m_stream.remove(0, size);
        m_checked = false;
    }
}

bool BlockWatch::connected() const
{
    return m_device && m_device->state() == QCanBusDevice::ConnectedState;
}
