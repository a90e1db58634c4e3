// The simulated bootloader's flash: what it accepts while an application is downloaded, what it
// checks before it applies one, and the faults tests set on single chunks. Driven through the
// link core on the stand-in adapter, with the bytes a host sends.
#include "firmwarefile.h"
#include "motoridentity.h"
#include "motorsimulator.h"
#include "samplefirmware.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "simtestsupport.h"

#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {
// The bit rate that init gives the simulator and that startBootloader opens the link with; the two
// must match.
constexpr int Rate = 250000;
constexpr int ReplyMs = 1000;
// Used as the timeout wherever a test waits out a reply that must not come, so that silence costs
// less time than ReplyMs.
constexpr int ShortMs = 300; // for replies that must not come
// Start of the application area: every PROGRAM_FLASH address in these tests is Base plus an
// offset, and the bootloader takes them only in order from Base.
constexpr quint32 Base = MotorSimulator::ApplicationAddress;
// Data bytes per program block; downloads pad their last piece with 0xFF up to this size.
constexpr int Chunk = MotorSimulator::FlashChunk;

// Ten bytes in little-endian order: the CRC (2 bytes), then the size (4) and the byte sum (4). For
// example, crc 0x1234, size 0x500 and checksum 7 give 34 12 00 05 00 00 07 00 00 00.
QByteArray upgradePayload(quint16 crc, quint32 size, quint32 checksum)
{
    QByteArray payload(2, '\0');
    qToLittleEndian(crc, payload.data());
    return payload + le32(size) + le32(checksum);
}

// Qt's default CRC-16 over the whole buffer. Callers take it over the application before padding,
// so the 0xFF fill of the last chunk is never part of it.
quint16 crcOf(const QByteArray &bytes)
{
    return qChecksum(bytes.constData(), uint(bytes.size()));
}

// What a host sends of `image`: its application part, for bootloaders from version 0.4 as it
// sits in the image's encrypted file.
QByteArray applicationToSend(const QByteArray &image, bool encrypted)
{
    // Plain bytes are the image from ApplicationOffset on; whatever comes before that offset is
    // the motor's own bootloader area and is never sent.
    const int at = int(FirmwareFile::ApplicationOffset);
    if (!encrypted)
        return image.mid(at);
    // The encrypted file starts with a header of ZFT_File_Header_t::Size bytes, so the application
    // part begins that many bytes later than in the plain image.
    return FirmwareFile::encryptImage(image).mid(ZFT_File_Header_t::Size + at);
}

// Each value changes exactly one thing in upgradeOutcomes, either a field of the upgrade payload,
// the bytes sent, or which host steps run; None keeps the correct sequence.
enum class Mistake {
    None,
    CorruptByte,     // a byte changes after the CRC was taken
    ChecksumOff,     // the image's byte sum is off by one
    OtherBootArea,   // the motor's bootloader area is not the image's
    SizeChunkBeyond, // the size names a chunk more than came
    SizeChunkShort,  // the size names a chunk less than came
    SizeByteShort,   // the size leaves out the application's last byte
    NoDownload,      // upgrade right away
    NoClear,         // program without clearing first
    ChunkSkipped,    // the second chunk is left out
};
} // namespace

// Registers Mistake with Qt's metatype system, so that it can be a QTest data column.
Q_DECLARE_METATYPE(Mistake)

class TestMotorSimFlash : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    // QtTest runs init and cleanup around every test function and every data row, so each row gets
    // a fresh bus, simulator and link.
    void init();
    void cleanup();

    void rejectsProgramFlash_data();
    void rejectsProgramFlash();
    void upgradeOutcomes_data();
    void upgradeOutcomes();
    void versionStaysWithoutMarker();
    void applicationVersionIn_data();
    void applicationVersionIn();
    void clearedFlashHasNoApplication();
    void repeatedBlockIsNotExecutedTwice();
    void faultOnOneChunk_data();
    void faultOnOneChunk();

private:
    // The payload is the 32-bit target address followed by the chunk. Chaining defaults to true
    // because the bootloader refuses a program block whose chaining bit is clear (see the
    // "chaining bit clear" row).
    bool programChunk(quint32 address, const QByteArray &chunk, uint8_t &error,
                      bool chaining = true, int timeout = ReplyMs)
    {
        return exchange(CMD_TYPE_PROGRAM_FLASH, le32(address) + chunk, CMD_TYPE_ACK, error,
                        chaining, timeout);
    }
    // Starts the motor in its bootloader so that the flash commands are answered at once. A failed
    // QVERIFY here returns only from this helper.
    void startBootloader()
    {
        m_sim->setStartInBootloader(true);
        QVERIFY(m_sim->start());
        QVERIFY(m_link->OpenZelMotor(Rate));
    }
    // Clears, downloads `app` and upgrades as a host does; fails unless every step is answered.
    void downloadAndUpgrade(const QByteArray &app, const QByteArray &upgrade);
};

void TestMotorSimFlash::init()
{
    initSimLink(QStringLiteral("msimflash"), Rate);
    // 0x1000 bytes, so Base + 0x1000 is the first address past the area, as the "past its end" row
    // needs.
    m_sim->setApplicationAreaSize(0x1000);
    // What the bootloader makes of the blocks is tested here, not the pause between frames.
    ZelCommunication::Timing timing;
    // A zero pause lets the many chunk blocks in a test go out without added delay.
    timing.interFramePauseUs = 0;
    m_link->setTiming(timing);
}

void TestMotorSimFlash::cleanup()
{
    cleanupSimLink();
}

void TestMotorSimFlash::downloadAndUpgrade(const QByteArray &app, const QByteArray &upgrade)
{
    uint8_t error = 0;
    // Clearing comes first: without it, program blocks are refused with VERIFY_FAILED.
    QVERIFY(exchange(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, error));
    for (int offset = 0; offset < app.size(); offset += Chunk) {
        QByteArray chunk = app.mid(offset, Chunk);
        // Only the last piece can be shorter than Chunk; it is padded with 0xFF so every block
        // carries exactly Chunk data bytes.
        chunk.append(QByteArray(Chunk - chunk.size(), char(0xFF)));
        QVERIFY2(programChunk(Base + quint32(offset), chunk, error), Frame::errorName(error));
    }
    // A successful upgrade is answered with the upgrade command type itself, not with an ACK.
    QVERIFY2(exchange(CMD_TYPE_UPGRADE_APPLICATION, upgrade, CMD_TYPE_UPGRADE_APPLICATION, error),
             Frame::errorName(error));
}

void TestMotorSimFlash::rejectsProgramFlash_data()
{
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("chaining");
    QTest::addColumn<int>("error");
    QTest::newRow("below the application area")
        << true << Base - 0x100 << true << int(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE);
    // The first address past the 0x1000-byte area that init set.
    QTest::newRow("past its end") << true << Base + 0x1000 << true
                                  << int(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE);
    // Right after clearing, only Base is in order, so a first chunk at Base + 0x100 is refused.
    QTest::newRow("out of order") << true << Base + 0x100 << true
                                  << int(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE);
    QTest::newRow("chaining bit clear")
        << true << Base << false << int(Frame::CMD_ERROR_INVALID_FRAME);
    // With no clear before it, the same in-order chunk at Base is refused with a verify error
    // instead of an address error.
    QTest::newRow("flash not cleared")
        << false << Base << true << int(Frame::CMD_ERROR_VERIFY_FAILED);
}

void TestMotorSimFlash::rejectsProgramFlash()
{
    QFETCH(bool, clearFirst);
    QFETCH(quint32, address);
    QFETCH(bool, chaining);
    QFETCH(int, error);
    startBootloader();
    uint8_t code = 0;
    if (clearFirst)
        QVERIFY(exchange(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, code));
    // One 256-byte block; its refusal must leave nothing received (checked next).
    QVERIFY(!programChunk(address, QByteArray(256, 'x'), code, chaining));
    QCOMPARE(int(code), error);
    QVERIFY(m_sim->receivedApplication().isEmpty());
    // The last chunk of the area is accepted in order.
    if (clearFirst && address == Base + 0x1000) {
        for (quint32 a = Base; a < address; a += 256)
            QVERIFY(programChunk(a, QByteArray(256, 'y'), code));
        QCOMPARE(m_sim->receivedApplication().size(), 0x1000);
    }
}

void TestMotorSimFlash::upgradeOutcomes_data()
{
    QTest::addColumn<QString>("bootVersion");
    QTest::addColumn<bool>("encrypted"); // what the host sends
    QTest::addColumn<Mistake>("mistake");
    QTest::addColumn<int>("refused");        // the command refused, 0 for none
    QTest::addColumn<int>("error");          // its error code
    QTest::addColumn<QByteArray>("version"); // the application's afterwards; empty for none

    const int program = CMD_TYPE_PROGRAM_FLASH;
    const int upgrade = CMD_TYPE_UPGRADE_APPLICATION;
    const int verify = Frame::CMD_ERROR_VERIFY_FAILED;
    const int crc = Frame::CMD_ERROR_CRC;
    const QByteArray sample(SampleFirmware::Version);
    // A fresh simulator reports the factory application version. It must differ from the sample's,
    // so that the rows can tell whether an upgrade took effect.
    const QByteArray factory = MotorSimulator().applicationVersion();
    QVERIFY(sample != factory);

    // Bootloader 0.3 takes plain bytes, 0.4 and 0.5 take the encrypted application part.
    QTest::newRow("plain to 0.3") << "0.3" << false << Mistake::None << 0 << 0 << sample;
    QTest::newRow("encrypted to 0.4") << "0.4" << true << Mistake::None << 0 << 0 << sample;
    QTest::newRow("encrypted to 0.5") << "0.5" << true << Mistake::None << 0 << 0 << sample;
    // The bootloader's sum over what it takes for plain bytes shows the wrong kind.
    QTest::newRow("plain to 0.5") << "0.5" << false << Mistake::None << upgrade << verify
                                  << QByteArray();
    QTest::newRow("encrypted to 0.3")
        << "0.3" << true << Mistake::None << upgrade << verify << QByteArray();
    QTest::newRow("corrupted byte, 0.3")
        << "0.3" << false << Mistake::CorruptByte << upgrade << crc << QByteArray();
    QTest::newRow("corrupted byte, 0.5")
        << "0.5" << true << Mistake::CorruptByte << upgrade << crc << QByteArray();
    QTest::newRow("wrong checksum, 0.3")
        << "0.3" << false << Mistake::ChecksumOff << upgrade << verify << QByteArray();
    QTest::newRow("wrong checksum, 0.5")
        << "0.5" << true << Mistake::ChecksumOff << upgrade << verify << QByteArray();
    QTest::newRow("another bootloader area")
        << "0.5" << true << Mistake::OtherBootArea << upgrade << verify << QByteArray();
    QTest::newRow("size a chunk beyond what came")
        << "0.5" << true << Mistake::SizeChunkBeyond << upgrade << verify << QByteArray();
    QTest::newRow("size a chunk short")
        << "0.5" << true << Mistake::SizeChunkShort << upgrade << verify << QByteArray();
    // Unlike the chunk-sized size mistakes, a size one byte short is expected to be refused as a
    // CRC error.
    QTest::newRow("size a byte short")
        << "0.3" << false << Mistake::SizeByteShort << upgrade << crc << QByteArray();
    // Refusals before the flash was cleared leave the motor's application as it was.
    QTest::newRow("upgrade without download")
        << "0.5" << true << Mistake::NoDownload << upgrade
        << int(Frame::CMD_ERROR_APPLICATION_NOT_FOUND) << factory;
    QTest::newRow("program before clear")
        << "0.5" << true << Mistake::NoClear << program << verify << factory;
    // The skipped second chunk makes the third block arrive out of order. The flash was already
    // cleared, so no version is left to read.
    QTest::newRow("address out of order")
        << "0.5" << true << Mistake::ChunkSkipped << program
        << int(Frame::CMD_ERROR_WRONG_ADDRESS_SPACE) << QByteArray();
}

void TestMotorSimFlash::upgradeOutcomes()
{
    QFETCH(QString, bootVersion);
    QFETCH(bool, encrypted);
    QFETCH(Mistake, mistake);
    QFETCH(int, refused);
    QFETCH(int, error);
    QFETCH(QByteArray, version);
    // Set before start, so the bootloader answers as that version from its first reply.
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(bootVersion));
    if (mistake == Mistake::OtherBootArea)
        m_sim->setBootAreaChecksum(m_sim->bootAreaChecksum() + 1);
    startBootloader();

    const QByteArray image = SampleFirmware::image();
    QByteArray app = applicationToSend(image, encrypted);
    // The sample application is not a multiple of Chunk, so the last block always carries padding
    // that the CRC and size do not cover.
    QVERIFY(app.size() % Chunk != 0);
    // Taken before the switch below changes app, so CorruptByte leaves a CRC that no longer
    // matches the bytes sent.
    const quint16 crc = crcOf(app);
    // Size and byte sum cover the whole image from its start, bootloader area included, not only
    // the part that is sent; versionStaysWithoutMarker builds them the same way by hand.
    quint32 size = quint32(image.size());
    quint32 checksum = FirmwareFile::byteSum(image);
    switch (mistake) {
    case Mistake::CorruptByte:
        // Flips bit 4 of byte 1000; the sample application is longer than that.
        app[1000] = char(app[1000] ^ 0x10);
        break;
    case Mistake::ChecksumOff:
        ++checksum;
        break;
    case Mistake::SizeChunkBeyond:
        size += Chunk;
        break;
    case Mistake::SizeChunkShort:
        size -= Chunk;
        break;
    case Mistake::SizeByteShort:
        --size;
        break;
    default:
        break;
    }

    // The host's steps, up to the first one refused.
    CmdType refusedAt = CMD_TYPE_NONE;
    uint8_t code = 0;
    // Each host step is a single exchange; a failed one records its command type and stops all
    // later steps.
    auto step = [&](CmdType type, const QByteArray &payload, CmdType expect, bool chaining) {
        if (refusedAt == CMD_TYPE_NONE && !exchange(type, payload, expect, code, chaining))
            refusedAt = type;
    };
    if (mistake != Mistake::NoDownload) {
        if (mistake != Mistake::NoClear)
            step(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, false);
        for (int offset = 0; offset < app.size(); offset += Chunk) {
            // Offset Chunk is the second chunk; the third then comes at Base + 2 * Chunk while
            // Base + Chunk is still expected.
            if (mistake == Mistake::ChunkSkipped && offset == Chunk)
                continue;
            QByteArray chunk = app.mid(offset, Chunk);
            chunk.append(QByteArray(Chunk - chunk.size(), char(0xFF)));
            step(CMD_TYPE_PROGRAM_FLASH, le32(Base + quint32(offset)) + chunk, CMD_TYPE_ACK, true);
        }
    }
    const QByteArray upgrade = upgradePayload(crc, size, checksum);
    step(CMD_TYPE_UPGRADE_APPLICATION, upgrade, CMD_TYPE_UPGRADE_APPLICATION, false);
    // Rows in which every step was answered expect refused to be 0.
    QCOMPARE(int(refusedAt), refused);
    // In the fully answered rows, the code of the last exchange is expected to be 0.
    QCOMPARE(int(code), error);

    if (refused == 0) {
        // The last payload received is the upgrade reply: its command byte followed by the ten
        // bytes that were sent.
        QCOMPARE(m_link->rxData(), QByteArray(1, char(CMD_TYPE_UPGRADE_APPLICATION)) + upgrade);
        // Also in the encrypted rows, what the motor holds is the plain application of the sample.
        QCOMPARE(m_sim->applicationImage(), SampleFirmware::application());
        // The motor restarts into the new application; the host brings it back as the tool
        // does (its bootloader, started afresh, counts from 0 again).
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->mode(), MotorSimulator::Mode::Application, 1000);
        QVERIFY(MotorIdentity::enterBootloader(*m_link, quint16(m_sim->canId()), false));
        QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    } else {
        // A refused row leaves the motor in its bootloader with an empty application image, even
        // in the rows that still report the factory version afterwards.
        QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
        QVERIFY(m_sim->applicationImage().isEmpty());
    }
    QString reported;
    // Reading the version succeeds exactly in the rows that expect one.
    QCOMPARE(m_link->ReadApplicationVersion(reported, ReplyMs), !version.isEmpty());
    if (!version.isEmpty())
        QCOMPARE(reported, QString::fromLatin1(version));
}

void TestMotorSimFlash::versionStaysWithoutMarker()
{
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.3")));
    startBootloader();
    const QByteArray before = m_sim->applicationVersion();
    // 700 bytes with no version record in them, so the motor has nothing to take a new version
    // from.
    QByteArray app(700, '\0');
    // Byte i is (7 * i + 3) mod 256, e.g. 3, 10, 17 for i = 0, 1, 2, and 6 for i = 37 (262 − 256).
    for (int i = 0; i < app.size(); ++i)
        app[i] = char(i * 7 + 3);
    // Size and sum count the motor's bootloader area in front of the application: size is
    // ApplicationOffset + 700, and the sum is bootAreaChecksum plus the byte sum of the 700 bytes
    // sent.
    downloadAndUpgrade(app, upgradePayload(crcOf(app), MotorSimulator::ApplicationOffset + 700,
                                           m_sim->bootAreaChecksum() + FirmwareFile::byteSum(app)));
    // Bootloader 0.3 takes the plain bytes as sent.
    QCOMPARE(m_sim->applicationImage(), app);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->mode(), MotorSimulator::Mode::Application, 1000);
    QVERIFY(MotorIdentity::enterBootloader(*m_link, quint16(m_sim->canId()), false));
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    QString reported;
    QVERIFY(m_link->ReadApplicationVersion(reported, ReplyMs));
    // Without a marker in the new application, the version read is the one from before the
    // upgrade.
    QCOMPARE(reported, QString::fromLatin1(before));
}

void TestMotorSimFlash::applicationVersionIn_data()
{
    QTest::addColumn<QByteArray>("app");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("version");
    // Filler bytes put around the records in the rows below.
    const QByteArray code = QByteArray::fromHex("00f0b5e1a7ff0020");
    const QByteArray marker(MotorSimulator::ApplicationVersionMarker);
    auto record = &MotorSimulator::applicationVersionRecord;
    QTest::newRow("at the start") << record("2.5") + code << true << QByteArray("2.5");
    QTest::newRow("in the middle")
        << code + record("ZelDriveA7 2.5.0") + code << true << QByteArray("ZelDriveA7 2.5.0");
    QTest::newRow("ending the application") << code + record("3.0") << true << QByteArray("3.0");
    // When two records are present, the first one found wins.
    QTest::newRow("the first of two") << record("A") + record("B") << true << QByteArray("A");
    QTest::newRow("none") << code + code << false << QByteArray();
    QTest::newRow("marker cut short")
        << code + marker.left(marker.size() - 1) + "2.5" + '\0' << false << QByteArray();
    QTest::newRow("no terminating zero") << code + marker + "2.5" << false << QByteArray();
    // A record whose text is empty counts as no version at all.
    QTest::newRow("empty text") << code + marker + '\0' + code << false << QByteArray();
}

void TestMotorSimFlash::applicationVersionIn()
{
    QFETCH(QByteArray, app);
    QFETCH(bool, found);
    QFETCH(QByteArray, version);
    // A record is the marker, the text and one terminating zero: 16 + 3 + 1 = 20 bytes for "2.5".
    QCOMPARE(MotorSimulator::applicationVersionRecord("2.5"),
             QByteArray("ZEL-APP-VERSION:2.5\0", 20));
    const std::optional<QByteArray> got = MotorSimulator::applicationVersionIn(app);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, version);
}

void TestMotorSimFlash::clearedFlashHasNoApplication()
{
    startBootloader();
    uint8_t code = 0;
    QVERIFY(exchange(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, code));
    // After a clear no application is left, so asking for its version is answered with
    // APPLICATION_NOT_FOUND.
    QVERIFY(
        !exchange(CMD_TYPE_GET_APPLICATION_VERSION, {}, CMD_TYPE_GET_APPLICATION_VERSION, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_APPLICATION_NOT_FOUND));
    // A reset with no application to start fails, and the motor stays in its bootloader.
    QVERIFY(!m_link->ResetDevice());
    QCOMPARE(m_sim->mode(), MotorSimulator::Mode::Bootloader);
    // Nothing programmed: nothing to apply.
    QVERIFY(!exchange(CMD_TYPE_UPGRADE_APPLICATION, QByteArray(10, '\0'),
                      CMD_TYPE_UPGRADE_APPLICATION, code));
    QCOMPARE(code, uint8_t(Frame::CMD_ERROR_APPLICATION_NOT_FOUND));
}

void TestMotorSimFlash::repeatedBlockIsNotExecutedTwice()
{
    startBootloader();
    uint8_t code = 0;
    QVERIFY(exchange(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, code));
    // The next program block is programmed, but its reply is dropped.
    m_sim->setFault(MotorSimulator::Fault::NoReplyOnce, CMD_TYPE_PROGRAM_FLASH);
    // The short timeout is enough because no reply is expected; the size check after it shows the
    // chunk was still written.
    QVERIFY(!programChunk(Base, QByteArray(256, 'a'), code, true, ShortMs));
    QCOMPARE(m_sim->receivedApplication().size(), 256);
    // The host repeats the same block with the same number: acknowledged, programmed once.
    QVERIFY(programChunk(Base, QByteArray(256, 'a'), code));
    QCOMPARE(m_sim->receivedApplication().size(), 256);
    QVERIFY(programChunk(Base + 256, QByteArray(256, 'b'), code));
    QCOMPARE(m_sim->receivedApplication(), QByteArray(256, 'a') + QByteArray(256, 'b'));
}

void TestMotorSimFlash::faultOnOneChunk_data()
{
    QTest::addColumn<MotorSimulator::Fault>("fault");
    QTest::addColumn<int>("errorTimes");   // an injected error instead of the fault; 0 for none
    QTest::addColumn<QString>("outcomes"); // per attempt: Acknowledged, Error reply, Silence
    // One letter per attempt: A acknowledged, E error reply, S silence.
    QTest::addColumn<int>("programmed");   // chunks the motor holds afterwards
    // Each chunk is tried twice at most; the third chunk is the one the fault is set on.
    QTest::newRow("reply to it lost once")
        << MotorSimulator::Fault::NoReplyOnce << 0 << "AASAA" << 4;
    // Programmed, but nothing answers from then on.
    QTest::newRow("no reply from it on") << MotorSimulator::Fault::NoReply << 0 << "AASS" << 3;
    QTest::newRow("refused once") << MotorSimulator::Fault::None << 1 << "AAEAA" << 4;
    // A count of -1 refuses every block from the third on, so after two errors on chunk 2 only
    // chunks 0 and 1 are held.
    QTest::newRow("refused from it on") << MotorSimulator::Fault::None << -1 << "AAEE" << 2;
}

void TestMotorSimFlash::faultOnOneChunk()
{
    QFETCH(MotorSimulator::Fault, fault);
    QFETCH(int, errorTimes);
    QFETCH(QString, outcomes);
    QFETCH(int, programmed);
    // The fault or error is kept off the first two program blocks, so it falls on the third chunk.
    constexpr int Spared = 2;
    startBootloader();
    uint8_t code = 0;
    QVERIFY(exchange(CMD_TYPE_CLEAR_FLASH, {}, CMD_TYPE_ACK, code));
    // A nonzero errorTimes chooses an injected error reply, 1 for once and -1 from then on; 0
    // chooses the fault column instead.
    if (errorTimes != 0)
        m_sim->setCommandError(CMD_TYPE_PROGRAM_FLASH, Frame::CMD_ERROR_VERIFY_FAILED, errorTimes,
                               Spared);
    else
        m_sim->setFault(fault, CMD_TYPE_PROGRAM_FLASH, Spared);

    QString seen;
    for (int chunk = 0; chunk < 4; ++chunk) {
        bool acknowledged = false;
        for (int attempt = 0; attempt < 2 && !acknowledged; ++attempt) {
            // The sequence number is read before the attempt: if it changed, a reply came (A or
            // E); if not, nothing came (S).
            const uint8_t sequence = m_link->sequence();
            acknowledged = programChunk(Base + quint32(chunk * Chunk),
                                        QByteArray(Chunk, char('a' + chunk)), code, true, ShortMs);
            // The link numbers on only after a reply.
            seen += acknowledged                     ? QLatin1Char('A')
                    : m_link->sequence() != sequence ? QLatin1Char('E')
                                                     : QLatin1Char('S');
            // Every error reply seen must carry the injected VERIFY_FAILED code.
            if (!acknowledged && m_link->sequence() != sequence)
                QCOMPARE(code, uint8_t(Frame::CMD_ERROR_VERIFY_FAILED));
        }
        // A chunk not acknowledged in two attempts ends the run, so later chunks are never tried.
        if (!acknowledged)
            break;
    }
    QCOMPARE(seen, outcomes);
    QByteArray expected;
    // Chunk k is filled with the letter 'a' + k, so the expected bytes are the first `programmed`
    // chunks in order.
    for (int chunk = 0; chunk < programmed; ++chunk)
        expected += QByteArray(Chunk, char('a' + chunk));
    QCOMPARE(m_sim->receivedApplication(), expected);
}

// Runs the test class under a QCoreApplication without a GUI, which gives the QTRY waits an event
// loop.
QTEST_GUILESS_MAIN(TestMotorSimFlash)
#include "tst_motorsimflash.moc"
