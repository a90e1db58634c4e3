// Parameter reads and writes, the nonce and the secure command, byte for byte against a scripted
// bootloader; and the write image reaching the simulated motor's table.
#include "debugon.h"
#include "logcapture.h"
#include "scriptedpeer.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "zelparams.h"

#include <QtTest>

#include <memory>

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}
// Both the link and the scripted peer run at this bit rate.
constexpr int Rate = 500000;
} // namespace

class TestParamTransfer : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.link"); }
    void init();
    void cleanup();

    void readParameter_data();
    void readParameter();
    void nonce_data();
    void nonce();
    void secureCommandPayload();
    void writeImageReachesTheMotor();

private:
    // A bootloader that answers the next block with the given reply.
    void answerWith(CmdType type, const QByteArray &payload);

    // Answers the link's blocks on the fixture's interface in place of the simulated motor; the
    // last test drops it so that the motor answers.
    std::unique_ptr<ScriptedPeer> m_peer;
};

void TestParamTransfer::init()
{
    initSimLink(QStringLiteral("params"), Rate);
    m_peer = std::make_unique<ScriptedPeer>(m_iface, Rate);
    // Every test starts with the link open.
    QVERIFY(m_link->OpenZelMotor(Rate));
}

void TestParamTransfer::cleanup()
{
    // The peer goes first, before the fixture tears down the interface it was made on.
    m_peer.reset();
    cleanupSimLink();
}

void TestParamTransfer::answerWith(CmdType type, const QByteArray &payload)
{
    // Every request is answered alike: an R-block numbered one past the request's sequence, the
    // cast wrapping 255 to 0.
    m_peer->script = [type, payload](const Frame &request) {
        return cut(rBlock(uint8_t(request.getSequence() + 1), type, payload));
    };
}

void TestParamTransfer::readParameter_data()
{
    QTest::addColumn<int>("replyType");
    QTest::addColumn<QByteArray>("replyPayload"); // after the command byte
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("logLine");

    const int read = CMD_TYPE_PARAMETER_READ;
    const int error = CMD_TYPE_ERROR;
    // Here id 00 05 reads as 5 and type 00 02 as 2, two bytes each with the most significant
    // first; after one more byte, the four value bytes are kept in wire order.
    QTest::newRow("ten bytes") << read << hex("000500020011223344") << int(ZelCommunication::Ok)
                               << 5 << 2 << hex("11223344") << QString();
    QTest::newRow("type 00 85") << read << hex("000500850011223344") << int(ZelCommunication::Ok)
                                << 5 << 0x85 << hex("11223344") << QString();
    QTest::newRow("type 00 FF") << read << hex("000500ff0011223344") << int(ZelCommunication::Ok)
                                << 5 << 0xFF << hex("11223344") << QString();
    // One byte short of ten: the whole reply is refused and param is not checked.
    QTest::newRow("nine bytes") << read << hex("0005000200112233")
                                << int(ZelCommunication::CommError) << -1 << -1 << QByteArray()
                                << "Wrong data size";
    // Id 0xFFFF still fills param, yet the read reports Empty.
    QTest::newRow("id FF FF") << read << hex("ffff00020011223344") << int(ZelCommunication::Empty)
                              << 0xFFFF << 2 << hex("11223344") << "Empty value";
    // Error codes 7, 8 and 4 map to WrongIndex, Empty and CommError, each with its own log line.
    QTest::newRow("error 7") << error << hex("07") << int(ZelCommunication::WrongIndex) << -1 << -1
                             << QByteArray() << "Error wrong parameter index";
    QTest::newRow("error 8") << error << hex("08") << int(ZelCommunication::Empty) << -1 << -1
                             << QByteArray() << "Error empty parameter";
    QTest::newRow("error 4") << error << hex("04") << int(ZelCommunication::CommError) << -1 << -1
                             << QByteArray() << "Error reading parameters";
    // A code the protocol does not name: its block is read as a reply, and is none.
    QTest::newRow("error 9") << error << hex("09") << int(ZelCommunication::CommError) << -1 << -1
                             << QByteArray() << "Wrong data size";
    // An error block of ten bytes in all: its header is not a parameter.
    QTest::newRow("error block of ten bytes")
        << error << hex("0c0102") << int(ZelCommunication::CommError) << -1 << -1
        << QByteArray() << "Wrong data size";
    // Type 0 leaves the peer unscripted, so nothing answers; the status and log line match those
    // of error 4.
    QTest::newRow("no reply") << 0 << QByteArray() << int(ZelCommunication::CommError) << -1 << -1
                              << QByteArray() << "Error reading parameters";
}

void TestParamTransfer::readParameter()
{
    QFETCH(int, replyType);
    QFETCH(QByteArray, replyPayload);
    QFETCH(int, status);
    QFETCH(int, id);
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, logLine);
    // A silent peer gets 200 ms rather than 2000, so the no-reply row ends quickly.
    if (replyType)
        answerWith(CmdType(replyType), replyPayload);
    LogCapture log;
    ZelCommunication::zm_flash_data_parameter_t param;
    QCOMPARE(int(m_link->ReadParameter(5, param, replyType ? 2000 : 200)), status);
    QTRY_COMPARE(m_peer->requests.size(), 1);
    // The request is the same in every row: command 0x89, then index 5 as 00 05.
    QCOMPARE(commandField(m_peer->requests[0]).toHex(' '), QByteArray("89 00 05"));
    // Rows with id -1 leave param unchecked.
    if (id >= 0) {
        QCOMPARE(int(param.id), id);
        QCOMPARE(int(param.type), type);
        QCOMPARE(param.value.toHex(), value.toHex());
    }
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
}

void TestParamTransfer::nonce_data()
{
    QTest::addColumn<QByteArray>("replyPayload");
    QTest::addColumn<uint>("nonce");
    // Four reply bytes read little-endian: 78 56 34 12 gives 0x12345678.
    QTest::newRow("four bytes") << hex("78563412") << 0x12345678u;
    // Bytes a short reply lacks count as 0.
    QTest::newRow("two bytes") << hex("3412") << 0x00001234u;
    QTest::newRow("no bytes") << QByteArray() << 0u;
}

void TestParamTransfer::nonce()
{
    QFETCH(QByteArray, replyPayload);
    QFETCH(uint, nonce);
    answerWith(CMD_TYPE_GET_NONCE, replyPayload);
    // Seeded with a value that no reply gives, so the test sees GetNonce write its result, 0
    // included.
    uint32_t got = 0xDEADBEEF;
    QVERIFY(m_link->GetNonce(got, 2000));
    QCOMPARE(uint(got), nonce);
    // The nonce request is command 0x8D followed by one 00 byte.
    QCOMPARE(commandField(m_peer->requests.value(0)).toHex(' '), QByteArray("8d 00"));

    // No answer: false, and the nonce reads 0.
    m_peer->script = nullptr;
    got = 0xDEADBEEF;
    QVERIFY(!m_link->GetNonce(got, 100));
    QCOMPARE(uint(got), 0u);
}

void TestParamTransfer::secureCommandPayload()
{
    answerWith(CMD_TYPE_ACK, QByteArray());
    QVERIFY(m_link->ExecuteSecureCmd(0xA1B2C3D4u, 2, 2000));
    // Command 0x8E, then the 2 as one byte, then 0xA1B2C3D4 little-endian as d4 c3 b2 a1.
    QCOMPARE(commandField(m_peer->requests.value(0)).toHex(' '), QByteArray("8e 02 d4 c3 b2 a1"));
}

void TestParamTransfer::writeImageReachesTheMotor()
{
    // Without the peer, the simulated motor answers; it is started in its bootloader.
    m_peer.reset();
    m_sim->setStartInBootloader(true);
    QVERIFY(m_sim->start());
    ZelParams store;
    QVERIFY(store.fromJson(R"({"parameters":{
        "a.speed":{"datatype":"ZM_UINT16","ndx":1,"value":1234,"scope":"basic"},
        "a.gain":{"datatype":"ZM_FLOAT","ndx":2,"value":0.75,"scope":"basic"},
        "b.offset":{"datatype":"ZM_INT8","ndx":5,"value":-7,"scope":"basic"}}})",
                           false));
    // The image is taken before the write so that the block on the bus can be compared with it.
    const QByteArray image = store.GetParamsData(false);
    QVERIFY(m_link->WriteParameters(&store, false, 2000));

    const auto blocks = blocksOnBus(m_bus);
    // The whole image goes out in one block, whose command field is the write command followed by
    // the image bytes.
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(commandField(blocks[0]), char(CMD_TYPE_PARAMETER_WRITE) + image);
    // The motor's table holds the bytes of each record.
    const auto expect = [this](quint16 ndx, quint16 type, const QByteArray &bytes) {
        const auto p = m_sim->parameter(ndx);
        QVERIFY(p);
        QCOMPARE(int(p->type), int(type));
        QCOMPARE(p->value.toHex(), bytes.toHex());
    };
    // Each value is stored as four little-endian bytes: 1234 = 0x04D2 gives d2 04 00 00, 0.75 as
    // an IEEE float 0x3F400000 gives 00 00 40 3f, and -7 as an int8 is sign-extended to f9 ff ff
    // ff.
    expect(1, ZelParams::ZM_UINT16, hex("d2040000"));
    expect(2, ZelParams::ZM_FLOAT, hex("0000403f"));
    expect(5, ZelParams::ZM_INT8, hex("f9ffffff"));

    // A motor that refuses the image: false, with the link's log line.
    LogCapture log;
    m_sim->setCommandError(CMD_TYPE_PARAMETER_WRITE, Frame::CMD_ERROR_VERIFY_FAILED, 1);
    QVERIFY(!m_link->WriteParameters(&store, false, 2000));
    QVERIFY(log.contains(QStringLiteral("Error writing parameters")));
}

QTEST_GUILESS_MAIN(TestParamTransfer)
#include "tst_paramtransfer.moc"
