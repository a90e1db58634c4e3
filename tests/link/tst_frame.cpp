/*
 * Checks Frame, the protocol block, both ways: built from a command, sequence and chaining flag
 * into wire bytes, and parsed from received bytes into type, sequence, Length, command field and
 * CRC. The rows pin the layout: type byte, sequence byte, a little-endian 16-bit Length counting
 * the command byte and payload, the command field, then the CRC low byte first. The CRC is
 * qChecksum's default ISO 3309 mode over header and field, with one unsent zero byte added when
 * that count is odd. One frame can be reused, and each setter leaves its bytes and CRC consistent.
 */
#include "frame.h"

#include <QtTest>

#include <stdexcept>

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}
} // namespace

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void crcIsIso3309();
    void buildsWireBytes_data();
    void buildsWireBytes();
    void chainingAndSequenceKeepCrcCurrent();
    void oddLengthPadsCrcInputOnly();
    void rejectsOversizedCommand();
    void parses_data();
    void parses();
    void checkCrcEndsInComputedCrc();
    void errorNames();
};

void TestFrame::crcIsIso3309()
{
    // Pins the checksum that every other test compares frame CRCs against: qChecksum in its
    // default ISO 3309 mode gives 0x906E for the nine-digit check string.
    QCOMPARE(qChecksum("123456789", 9), quint16(0x906E));
}

void TestFrame::buildsWireBytes_data()
{
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");

    // Type A2, sequence 00, Length 02 00 = 2 (command 0x87 plus payload 00), field 87 00, then CRC
    // A9 87, which getCrc reads as 0x87A9.
    QTest::newRow("bootloader version, seq 0")
        << 0 << int(CMD_TYPE_GET_BOOTLOADER_VERSION) << hex("00") << hex("A20002008700A987");
    // Only the sequence byte differs from the row above, yet both CRC bytes change, so setSequence
    // must recompute the CRC.
    QTest::newRow("bootloader version, seq 5")
        << 5 << int(CMD_TYPE_GET_BOOTLOADER_VERSION) << hex("00") << hex("A20502008700FDA1");
    QTest::newRow("old switch command, odd length")
        << 0 << int(CMD_TYPE_SWITCH_TO_BOOTLOADER) << hex("CABE") << hex("A200030082CABEF534");
}

void TestFrame::buildsWireBytes()
{
    QFETCH(int, sequence);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);

    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(CmdType(command), payload));
    frame.setChaining(false);
    frame.setSequence(uint8_t(sequence));
    QCOMPARE(frame.getFrame().toHex(' '), wire.toHex(' '));
    QCOMPARE(frame.getLength(), payload.size() + 1);
    QCOMPARE(int(frame.getCommandType()), command);
    QCOMPARE(frame.getCrc(),
             quint16(uint8_t(wire.at(wire.size() - 2)) | uint8_t(wire.back()) << 8));
}

void TestFrame::chainingAndSequenceKeepCrcCurrent()
{
    // The link reuses one frame object for every send: each setter must leave a consistent frame.
    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(CMD_TYPE_PROGRAM_FLASH, QByteArray(19, '\x5A')));
    frame.setChaining(true);
    frame.setSequence(200);
    QByteArray wire = frame.getFrame();
    // Chaining sets the low bit of the type byte: 0xA3 here, against 0xA2 without it.
    QCOMPARE(uint8_t(wire[0]), uint8_t(0xA3));
    QCOMPARE(uint8_t(wire[1]), uint8_t(200));
    // Header 4 + field 20 (19 payload bytes and the command byte) + CRC 2 = 26; the field count is
    // even, so no padding byte enters the CRC.
    QCOMPARE(wire.size(), 4 + 20 + 2);
    const quint16 crc = qChecksum(wire.constData(), uint(wire.size() - 2));
    QCOMPARE(frame.getCrc(), crc);

    frame.setChaining(false);
    frame.setCommand(Command(CMD_TYPE_GET_APPLICATION_VERSION, hex("00")));
    frame.setSequence(201);
    wire = frame.getFrame();
    QCOMPARE(wire.size(), 8);
    QCOMPARE(uint8_t(wire[0]), uint8_t(0xA2));
    QCOMPARE(frame.getCrc(), qChecksum(wire.constData(), 6));

    // Parsing the built bytes back closes the loop: they count as complete and their CRC checks.
    Frame parsed(wire);
    QVERIFY(parsed.isComplete());
    QVERIFY(parsed.checkCrc());
}

void TestFrame::oddLengthPadsCrcInputOnly()
{
    // Length 1 (command byte only): the CRC covers the five bytes plus one 0x00 never sent.
    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(CMD_TYPE_BOOT, QByteArray()));
    frame.setSequence(3);
    const QByteArray wire = frame.getFrame();
    QCOMPARE(wire.size(), 7);
    QCOMPARE(wire.left(5), hex("A20301008A"));
    const QByteArray covered = hex("A20301008A00");
    QCOMPARE(frame.getCrc(), qChecksum(covered.constData(), uint(covered.size())));
    // The CRC over the five unpadded bytes differs, which shows the padding byte really enters the
    // CRC.
    QVERIFY(frame.getCrc() != qChecksum(wire.constData(), 5));
}

void TestFrame::rejectsOversizedCommand()
{
    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(CMD_TYPE_GET_NONCE, hex("00")));
    const QByteArray before = frame.getFrame();
    try {
        // 65535 payload bytes plus the command byte make 65536, one more than the 16-bit Length
        // can hold.
        frame.setCommand(Command(CMD_TYPE_PROGRAM_FLASH, QByteArray(65535, '\0')));
        QFAIL("no exception for a 65536-byte command field");
    } catch (const std::out_of_range &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Data out of range."));
    }
    QCOMPARE(frame.getFrame(), before);

    // The largest command field still fits.
    frame.setCommand(Command(CMD_TYPE_PROGRAM_FLASH, QByteArray(65534, '\0')));
    // 65534 payload bytes plus the command byte reach the Length ceiling of 65535.
    QCOMPARE(frame.getLength(), 65535);
}

void TestFrame::parses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("crcOk");

    // getType keeps the high bits of the first byte: A2 reads as 0xA0 and 52 as 0x50.
    QTest::newRow("example I-block")
        << hex("A20002008700A987") << true << 0xA0 << 0 << 2 << 135 << hex("8700") << true;
    QTest::newRow("error R-block")
        << hex("520102008504DA39") << true << 0x50 << 1 << 2 << 133 << hex("8504") << true;
    // 9-byte frame cut after 7 bytes: 1 byte between header and the would-be CRC, Length says 3.
    QTest::newRow("truncated") << hex("A200030082CABE") << false << 0xA0 << 0 << 3 << 130
                               << hex("82") << false;
    // Trailing bytes: the CRC is taken from the very end, so the check fails.
    QTest::newRow("trailing bytes")
        << hex("A20002008700A98752") << true << 0xA0 << 0 << 2 << 135 << hex("8700A9") << false;
    // Length bytes 00 01 read little-endian as 256, so the field is the 256 bytes after the
    // header; the zero CRC fails the check.
    QTest::newRow("length 256") << hex("52010001") + QByteArray(256, '\x89') + hex("0000") << true
                                << 0x50 << 1 << 256 << 0x89 << QByteArray(256, '\x89') << false;
    // With a first byte of 0x50 no CRC follows: the field runs to the end, completeness needs only
    // the Length bytes, and checkCrc passes.
    QTest::newRow("R-block without CRC")
        << hex("5007020084") << false << 0x50 << 7 << 2 << 132 << hex("84") << true;
    QTest::newRow("R-block without CRC, complete")
        << hex("500702008400") << true << 0x50 << 7 << 2 << 132 << hex("8400") << true;
    QTest::newRow("header only, no CRC")
        << hex("50070000") << true << 0x50 << 7 << 0 << 0 << QByteArray() << true;
    QTest::newRow("empty") << QByteArray() << false << 0xA0 << 0 << 0 << 0 << QByteArray() << false;
    // The same five bytes as the CRC-less row, but with type byte 0x52: too short to hold a CRC,
    // so sequence, Length and command all stay 0.
    QTest::newRow("too short for CRC")
        << hex("5201020085") << false << 0x50 << 0 << 0 << 0 << QByteArray() << false;
}

void TestFrame::parses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(int, type);
    QFETCH(int, sequence);
    QFETCH(int, length);
    QFETCH(int, command);
    QFETCH(QByteArray, field);
    QFETCH(bool, crcOk);

    Frame frame(bytes);
    QCOMPARE(frame.isComplete(), complete);
    // Empty input is checked only for being incomplete; the other values in its row are never
    // compared.
    if (bytes.isEmpty())
        return;
    QCOMPARE(int(frame.getType()), type);
    QCOMPARE(int(frame.getSequence()), sequence);
    QCOMPARE(frame.getLength(), length);
    QCOMPARE(int(frame.getCommandType()), command);
    QCOMPARE(frame.getDataCmdData(), field);
    // checkCrc is compared only for complete frames, so the truncated row's false is never tested.
    if (complete)
        QCOMPARE(frame.checkCrc(), crcOk);
}

void TestFrame::checkCrcEndsInComputedCrc()
{
    QByteArray bytes = hex("520102008504DA39");
    bytes[bytes.size() - 1] = '\x00';
    Frame frame(bytes);
    QVERIFY(frame.isComplete());
    QVERIFY(!frame.checkCrc());
    // A failed check writes the CRC it computed into the frame's last two bytes, bringing back the
    // original 39, while getCrc still gives the received value.
    QCOMPARE(frame.getFrame(), hex("520102008504DA39"));
    QCOMPARE(frame.getCrc(), quint16(0x00DA)); // still the received value
}

void TestFrame::errorNames()
{
    QCOMPARE(Frame::errorName(Frame::CMD_ERROR_CRC), QByteArray("CMD_ERROR_CRC"));
    QCOMPARE(Frame::errorName(Frame::CMD_ERROR_PARAMETER_EMPTY),
             QByteArray("CMD_ERROR_PARAMETER_EMPTY"));
    // A code with no name comes back as its decimal number.
    QCOMPARE(Frame::errorName(77), QByteArray("77"));
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
