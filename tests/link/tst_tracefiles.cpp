// The CAN trace of a real exchange: a flash of the sample firmware against the simulated motor,
// with other nodes' frames and error frames on the bus. The link's trace must hold every frame of
// the bus in order, each direction; saved as candump log, PEAK trace and CSV, it must read back
// the same with readers that are not ours (python-can's, Python's csv module).
#include "cantrace.h"
#include "firmwareupdate.h"
#include "motoridentity.h"
#include "simlinkfixture.h"
#include "tracewriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString SampleZff = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");

// A frame as the trace and the bus both tell it, to compare the two.
QString key(quint32 id, bool extended, bool error, const QByteArray &data)
{
    return QStringLiteral("%1%2 %3")
        .arg(error ? QStringLiteral("error ") : QString())
        .arg(id, extended ? 8 : 3, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(data.toHex()));
}

QString key(const TracedFrame &f)
{
    return key(f.id, f.extended(), f.error(),
               QByteArray(reinterpret_cast<const char *>(f.data), f.length));
}

QString key(const QCanBusFrame &frame)
{
    const bool error = frame.frameType() == QCanBusFrame::ErrorFrame;
    return key(error ? quint32(frame.error()) : frame.frameId(), frame.hasExtendedFrameFormat(),
               error, frame.payload());
}

QCanBusFrame errorFrame(QCanBusFrame::FrameErrors errors, const QByteArray &details)
{
    QCanBusFrame frame(QCanBusFrame::ErrorFrame);
    frame.setError(errors);
    frame.setPayload(details);
    return frame;
}

// The ring as JSON: what the saved files must give back.
QByteArray expectedJson(const CanTrace &trace)
{
    QJsonArray frames;
    for (quint64 n = trace.firstNumber(); n < trace.endNumber(); ++n) {
        const TracedFrame &f = trace.at(n);
        const QByteArray data(reinterpret_cast<const char *>(f.data), f.remote() ? 0 : f.length);
        frames.append(QJsonObject{
            {"time_us", double(f.timeUs)},
            {"sent", f.sent()},
            {"id", double(f.id)},
            {"extended", f.extended()},
            {"error", f.error()},
            {"remote", f.remote()},
            {"dlc", f.length},
            {"data", QString::fromLatin1(data.toHex())},
        });
    }
    return QJsonDocument(QJsonObject{{"start_epoch_us", double(trace.header().startEpochUs)},
                                     {"frames", frames}})
        .toJson();
}

} // namespace

class TestTraceFiles : public QObject, public SimLinkFixture
{
    Q_OBJECT
private slots:
    void init() { initSimLink(QStringLiteral("tracefiles"), 125000); }
    void cleanup() { cleanupSimLink(); }

    void flashReadsBackInEveryFormat();
    void pollsAndAutoDetectAreRecorded();
};

void TestTraceFiles::flashReadsBackInEveryFormat()
{
    // The motor announces itself (29-bit) throughout; its telemetry would only lengthen the trace.
    m_sim->setAnnouncementPeriod(20);
    m_sim->setTelemetryPeriod(0);
    QVERIFY(m_sim->start());
    CanTrace trace;
    m_link->setTrace(&trace);
    QVERIFY(m_link->OpenZelMotor(125000));
    QCOMPARE(trace.header().bitRate, 125000);
    QCOMPARE(trace.header().interfaceName, m_iface);
    m_bus->clearRecords();

    // Other nodes and the controllers: error frames of either kind python-can tells apart, an
    // empty frame, a 29-bit frame with an identifier that 11 bits would hold.
    m_bus->injectFrame(errorFrame(QCanBusFrame::BusError, QByteArray()));
    QCanBusFrame small(0x12, QByteArray::fromHex("0102"));
    small.setExtendedFrameFormat(true);
    m_bus->injectFrame(small);
    m_bus->injectFrame(QCanBusFrame(0x300, QByteArray()));
    m_bus->injectFrame(
        errorFrame(QCanBusFrame::ProtocolViolationError, QByteArray::fromHex("0000040A00000507")));

    QVERIFY(MotorIdentity::enterBootloader(*m_link, 0x12, false));
    QString version;
    QCOMPARE(MotorIdentity::readApplicationVersion(*m_link, version), MotorIdentity::Read::Ok);
    QCOMPARE(MotorIdentity::readBootloaderVersion(*m_link, version), MotorIdentity::Read::Ok);
    QFile zff(SampleZff);
    QVERIFY2(m_link->InitDownload(zff), qPrintable(m_link->loadError()));
    QVERIFY2(m_link->DownloadApplication(nullptr, 2000), qPrintable(m_link->failureReason()));
    QVERIFY(FirmwareUpdate::upgrade(*m_link).acknowledged());
    QVERIFY(FirmwareUpdate::waitForRestart(*m_link, 0x12, 10));
    QCOMPARE(m_sim->applicationVersion(), QByteArray("ZelDriveA7 2.5.0"));

    // Every frame of the bus is in the trace, each direction in the bus's order (a frame sent
    // is noted when the adapter takes it, so the two directions may interleave differently).
    m_sim->setAnnouncementPeriod(0);
    QStringList sentOnBus, receivedOnBus;
    for (const SimCanBus::Record &r : m_bus->records()) {
        const bool fromTool = !r.frame.hasExtendedFrameFormat() &&
                              (r.frame.frameId() == 0x100 || r.frame.frameId() == 0x12);
        (fromTool ? sentOnBus : receivedOnBus) << key(r.frame);
    }
    const auto traced = [&trace](bool sent) {
        QStringList keys;
        for (quint64 n = trace.firstNumber(); n < trace.endNumber(); ++n) {
            if (trace.at(n).sent() == sent)
                keys << key(trace.at(n));
        }
        return keys;
    };
    QTRY_COMPARE(traced(false).size(), receivedOnBus.size());
    m_link->CloseZelMotor();
    QCOMPARE(traced(true), sentOnBus);
    QCOMPARE(traced(false), receivedOnBus);
    QCOMPARE(trace.dropped(), quint64(0));
    for (quint64 n = 1; n < trace.endNumber(); ++n)
        QVERIFY(trace.at(n).timeUs >= trace.at(n - 1).timeUs);
    // The download is in it whole: the sample's 3000 bytes of application take over 400 frames.
    QVERIFY2(sentOnBus.size() > 400, qPrintable(QString::number(sentOnBus.size())));
    QVERIFY(receivedOnBus.filter(QStringLiteral("1fffffff")).size() >= 2);
    QCOMPARE(receivedOnBus.filter(QStringLiteral("error")).size(), 2);

    // Saved in every format, and read back by python-can and Python's csv module.
    QTemporaryDir dir;
    QStringList files;
    for (const char *suffix : {"log", "trc", "csv"}) {
        const QString path = dir.filePath(QStringLiteral("flash.") + QLatin1String(suffix));
        QString error;
        QVERIFY2(TraceWriter::save(path, trace, &error), qPrintable(error));
        files << path;
    }
    const QString json = dir.filePath(QStringLiteral("expected.json"));
    QFile expected(json);
    QVERIFY(expected.open(QIODevice::WriteOnly));
    expected.write(expectedJson(trace));
    expected.close();

    const auto check = [&json](const QStringList &files, QString *said) {
        QProcess python;
        python.setProcessChannelMode(QProcess::MergedChannels);
        python.start(QStringLiteral(ZEL_PYTHON3),
                     QStringList{QStringLiteral(ZEL_TRACE_CHECK_SCRIPT), json} + files);
        if (!python.waitForFinished(60000))
            return -1;
        *said = QString::fromUtf8(python.readAll()).trimmed();
        return python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
    };
    QString said;
    QVERIFY2(check(files, &said) == 0, qPrintable(said));
    qInfo().noquote() << said;

    // The check tells a file that differs in one frame from the trace.
    const struct
    {
        int file;
        QByteArray from, to;
    } faults[] = {{0, "#A2", "#A3"}, {1, " Tx ", " Rx "}, {2, ",0x100,", ",0x101,"}};
    for (const auto &fault : faults) {
        QFile in(files[fault.file]);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray text = in.readAll();
        const int at = text.indexOf(fault.from);
        QVERIFY(at >= 0);
        text.replace(at, fault.from.size(), fault.to);
        QStringList spoilt = files;
        spoilt[fault.file] = dir.filePath(QStringLiteral("spoilt.") + QFileInfo(in).suffix());
        QFile out(spoilt[fault.file]);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        out.close();
        QCOMPARE(check(spoilt, &said), 1);
        QVERIFY2(said.startsWith(QLatin1String("MISMATCH: ")), qPrintable(said));
    }
}

void TestTraceFiles::pollsAndAutoDetectAreRecorded()
{
    // The motor at 250 kbit/s: auto-detect hears only error frames at 125 kbit/s first.
    m_sim->setBitRate(250000);
    m_sim->setAnnouncementPeriod(20);
    m_sim->setTelemetryPeriod(0);
    QVERIFY(m_sim->start());
    ZelCommunication::Timing timing;
    timing.detectListenMs = 150;
    m_link->setTiming(timing);
    CanTrace trace;
    m_link->setTrace(&trace);
    QVERIFY(m_link->AutoDetect());
    QCOMPARE(m_link->detected_baudrate, quint32(250000));
    QVERIFY(m_link->OpenZelMotor(250000));
    QVERIFY(m_link->SendMotorPoll(0x12, 1, 1000, 1, 2, 0, false));
    QVERIFY(m_link->SendMotorPoll(0x1234, 0, -1, 0, 0, 0, true));
    m_link->CloseZelMotor();

    int errors = 0, announcements = 0;
    QStringList polls;
    for (quint64 n = trace.firstNumber(); n < trace.endNumber(); ++n) {
        const TracedFrame &f = trace.at(n);
        errors += f.error() && !f.sent();
        announcements += !f.sent() && f.extended() && f.id == 0x1FFFFFFF;
        if (f.sent())
            polls << key(f);
    }
    QVERIFY(errors > 0);
    QVERIFY(announcements > 0);
    QCOMPARE(polls, (QStringList{key(0x12, false, false, QByteArray::fromHex("e80326")),
                                 key(0x1234, true, false, QByteArray::fromHex("ffff00"))}));
}

QTEST_GUILESS_MAIN(TestTraceFiles)
#include "tst_tracefiles.moc"
