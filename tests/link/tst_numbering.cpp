// The host's block numbers against a bootloader that checks them: after every way an exchange can
// end without its reply, the next job is answered in step, by its own reply, with nothing on the
// wire but its blocks and, where needed, the protocol's restart. Every row runs against the
// strict bootloader and the lenient one.
#include "debugon.h"
#include "firmwareupdate.h"
#include "motoridentity.h"
#include "simlinkfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int Rate = 500000;
constexpr int WaitMs = 300;    // far beyond a prompt reply
constexpr int LatencyMs = 60;  // a reply still due when the host gives up on it
constexpr int PowerOffMs = 50; // the motor off, then on again
constexpr int AppSize = 700;   // three program-flash chunks
constexpr uint16_t CanId = 0x12;

enum class Row {
    ReplyLostThenOther,
    BlockLostThenOther,
    ReplyLostThenSame,
    NumberRefused,
    CancelThenReset,
    LostAdapterThenReopen,
    PowerCycleMidDownload,
};

// Command byte and number of each block the host sent, from the wire.
QVector<QPair<int, int>> hostBlocks(SimCanBus *bus)
{
    QVector<QPair<int, int>> blocks;
    for (const QByteArray &b : blocksOnBus(bus))
        blocks.append({quint8(b.at(4)), quint8(b.at(1))});
    return blocks;
}

QString describe(const QVector<QPair<int, int>> &blocks)
{
    QStringList parts;
    for (const auto &b : blocks)
        parts << QStringLiteral("%1/%2").arg(b.first).arg(b.second);
    return parts.join(QLatin1Char(' '));
}
} // namespace

Q_DECLARE_METATYPE(Row)

class TestNumbering : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.link"); }
    void init();
    void cleanup() { cleanupSimLink(); }

    void nextJobAnsweredInStep_data();
    void nextJobAnsweredInStep();

private:
    QByteArray loadFirmware();
    // The blocks sent from here on.
    QVector<QPair<int, int>> blocksSince(int from) { return hostBlocks(m_bus).mid(from); }

    QTemporaryDir m_dir;
};

void TestNumbering::init()
{
    initSimLink(QStringLiteral("numbering"), Rate);
    m_sim->setStartInBootloader(true);
    // A bootloader that takes plain images, as the test's firmware is.
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.3")));
    m_sim->setApplicationVersion("1.2.3");
    m_sim->setProductionInfo("SN-1");
    ZelCommunication::Timing timing;
    timing.oldSwitchMs = WaitMs;
    timing.resetMs = WaitMs;
    timing.readMs = WaitMs;
    timing.interFramePauseUs = 0;
    m_link->setTiming(timing);
}

QByteArray TestNumbering::loadFirmware()
{
    QByteArray app(AppSize, '\0');
    for (int i = 0; i < AppSize; ++i)
        app[i] = char(i * 7 + 3);
    app.replace(0, 26, MotorSimulator::applicationVersionRecord("9.9.9").leftJustified(26, 'x'));
    QFile f(m_dir.filePath(QStringLiteral("fw.bin")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(MotorSimulator::defaultBootArea() + app);
    f.close();
    return m_link->InitDownload(f) ? app : QByteArray();
}

void TestNumbering::nextJobAnsweredInStep_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<bool>("strict");
    const struct
    {
        const char *name;
        Row row;
    } rows[] = {
        {"reply lost, then another block", Row::ReplyLostThenOther},
        {"block lost, then another block", Row::BlockLostThenOther},
        {"reply lost, then the same block", Row::ReplyLostThenSame},
        {"number refused, then the next job", Row::NumberRefused},
        {"download cancelled, then the release's reset", Row::CancelThenReset},
        {"adapter lost, reads on the dead adapter, then reopened", Row::LostAdapterThenReopen},
        {"power cycle mid-download, then a new flash", Row::PowerCycleMidDownload},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s, strict", r.name) << r.row << true;
        QTest::addRow("%s, lenient", r.name) << r.row << false;
    }
}

void TestNumbering::nextJobAnsweredInStep()
{
    QFETCH(Row, row);
    QFETCH(bool, strict);
    m_sim->setStrictSequence(strict);
    QVERIFY(m_sim->start());
    QVERIFY(m_link->OpenZelMotor(Rate));
    QString text;
    QVERIFY(m_link->ReadBootloaderVersion(text, WaitMs));
    const int first = hostBlocks(m_bus).size();
    int refused = 0;
    connect(m_sim.get(), &MotorSimulator::commandHandled, this, [&refused](quint8, quint8 error) {
        refused += error == Frame::CMD_ERROR_SEQUENCE_FAILED;
    });
    const int Switch = CMD_TYPE_SWITCH_TO_BOOTLOADER;

    switch (row) {
    case Row::ReplyLostThenOther:
    case Row::BlockLostThenOther: {
        // The motor took the block and its reply was lost, or it never saw the block: the next,
        // different block follows the restart, and its answer is its own.
        m_sim->setFault(row == Row::ReplyLostThenOther ? MotorSimulator::Fault::NoReplyOnce
                                                       : MotorSimulator::Fault::LostBlockOnce,
                        CMD_TYPE_GET_APPLICATION_VERSION);
        QVERIFY(!m_link->ReadApplicationVersion(text, WaitMs));
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::NoReply);
        QVERIFY2(m_link->ReadProductionInfo(text, WaitMs), qPrintable(m_link->failureReason()));
        QCOMPARE(text, QStringLiteral("SN-1"));
        const QVector<QPair<int, int>> expected{
            {CMD_TYPE_GET_APPLICATION_VERSION, 1}, {Switch, 0}, {CMD_TYPE_GET_PRODUCTION_INFO, 1}};
        QVERIFY2(blocksSince(first) == expected, qPrintable(describe(blocksSince(first))));
        break;
    }
    case Row::ReplyLostThenSame: {
        // A repeat keeps its number and is answered as the first was, without a restart.
        m_sim->setFault(MotorSimulator::Fault::NoReplyOnce, CMD_TYPE_SET_PRODUCTION_INFO);
        QString info = QStringLiteral("SN-2");
        QVERIFY(!m_link->WriteProductionInfo(info, WaitMs));
        info = QStringLiteral("SN-2");
        QVERIFY2(m_link->WriteProductionInfo(info, WaitMs), qPrintable(m_link->failureReason()));
        QCOMPARE(info, QStringLiteral("SN-2"));
        const QVector<QPair<int, int>> expected{{CMD_TYPE_SET_PRODUCTION_INFO, 1},
                                                {CMD_TYPE_SET_PRODUCTION_INFO, 1}};
        QVERIFY2(blocksSince(first) == expected, qPrintable(describe(blocksSince(first))));
        QVERIFY(m_link->ReadApplicationVersion(text, WaitMs));
        QCOMPARE(text, QStringLiteral("1.2.3"));
        break;
    }
    case Row::NumberRefused: {
        // The motor refuses a number out of step and changes nothing; the next job restarts.
        m_link->setSequence(9);
        QVERIFY(!m_link->ReadApplicationVersion(text, WaitMs));
        QCOMPARE(m_link->lastErrorCode(), Frame::CMD_ERROR_SEQUENCE_FAILED);
        QVERIFY2(m_link->ReadApplicationVersion(text, WaitMs), qPrintable(m_link->failureReason()));
        QCOMPARE(text, QStringLiteral("1.2.3"));
        QCOMPARE(blocksSince(first).value(1).first, Switch);
        break;
    }
    case Row::CancelThenReset: {
        // The motor answers the block in the wait that was cancelled late; the reset that
        // releases it must get the reset's own answer: the motor, its flash erased, refuses.
        QVERIFY(!loadFirmware().isEmpty());
        m_sim->setReplyLatency(LatencyMs);
        QTimer::singleShot(LatencyMs / 3, m_link.get(), [this] { m_link->cancel(); });
        QVERIFY(!m_link->DownloadApplication({}, WaitMs));
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::Cancelled);
        m_link->clearCancel();
        QVERIFY(!m_link->ResetDevice());
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::ErrorReply);
        QCOMPARE(m_link->lastErrorCode(), Frame::CMD_ERROR_APPLICATION_NOT_FOUND);
        QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
        QCOMPARE(blocksSince(first).last().first, int(CMD_TYPE_BOOT));
        break;
    }
    case Row::LostAdapterThenReopen: {
        // The adapter goes while a reply is due; the reads that follow on the dead adapter send
        // nothing and move no number; reopened, the link reaches the motor in step.
        m_sim->setReplyLatency(LatencyMs);
        QTimer::singleShot(LatencyMs / 3, m_bus, [this] { m_bus->unplugAdapters(m_sim.get()); });
        QVERIFY(!m_link->ReadApplicationVersion(text, WaitMs));
        QCOMPARE(m_link->lastOutcome(), ZelCommunication::Outcome::AdapterLost);
        const int sent = hostBlocks(m_bus).size();
        QString info;
        QVERIFY(!m_link->ReadBootloaderVersion(text, WaitMs));
        QVERIFY(!m_link->ReadProductionInfo(info, WaitMs));
        QVERIFY(!m_link->ReadApplicationVersion(text, WaitMs));
        QCOMPARE(hostBlocks(m_bus).size(), sent);
        QTest::qWait(2 * LatencyMs); // the late reply went to no one
        m_link->CloseZelMotor();
        QVERIFY(m_link->OpenZelMotor(Rate));
        QVERIFY2(m_link->ReadProductionInfo(info, WaitMs), qPrintable(m_link->failureReason()));
        QCOMPARE(info, QStringLiteral("SN-1"));
        break;
    }
    case Row::PowerCycleMidDownload: {
        // The motor loses power after the second chunk and comes back in its bootloader, its
        // application erased, counting from 0: a new flash through the shared workflow.
        const QByteArray app = loadFirmware();
        QVERIFY(!app.isEmpty());
        int chunks = 0;
        connect(m_sim.get(), &MotorSimulator::commandHandled, this, [&](quint8 command, quint8) {
            if (command == CMD_TYPE_PROGRAM_FLASH && ++chunks == 2) {
                m_sim->stop();
                QTimer::singleShot(PowerOffMs, m_sim.get(), [this] { QVERIFY(m_sim->start()); });
            }
        });
        QVERIFY(!m_link->DownloadApplication({}, WaitMs));
        QTRY_VERIFY(m_sim->isRunning());
        QVERIFY(MotorIdentity::enterBootloader(*m_link, CanId, false));
        QCOMPARE(MotorIdentity::readApplicationVersion(*m_link, text),
                 MotorIdentity::Read::NoApplication);
        QVERIFY2(m_link->DownloadApplication({}, WaitMs), qPrintable(m_link->failureReason()));
        QVERIFY(FirmwareUpdate::upgrade(*m_link).acknowledged());
        QCOMPARE(m_sim->applicationImage(), app);
        QTRY_COMPARE(m_sim->mode(), MotorSimulator::Mode::Application);
        break;
    }
    }
    // A lenient bootloader refuses no number either way; the strict one only where the row
    // makes the host's number wrong on purpose.
    QCOMPARE(refused, row == Row::NumberRefused ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestNumbering)
#include "tst_numbering.moc"
