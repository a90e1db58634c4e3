// Firmware files and their download, from the file on disk to the blocks the bootloader gets:
// the loaders' checks, the program-flash run with its progress calls, and the upgrade command.
#include "debugon.h"
#include "firmwareupdate.h"
#include "logcapture.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "simlinkfixture.h"
#include "simtestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {
// Drives the motor link against a simulated motor held in its bootloader, from a firmware file on
// disk through InitDownload, DownloadApplication and UpgradeApplication, and checks the command
// blocks recorded on the simulated bus. Each test connects first, which reads the bootloader
// version; that version decides whether the application goes out plain or encrypted. It then
// writes its file into the temporary directory and loads it. The loaded application and its
// checksum stay in the link between calls, so a download or upgrade sends what the last successful
// load left, and a failed load clears it. The pure helpers for progress percent, reboot wait and
// time left are checked separately against worked numbers, including products that pass 2^31.
constexpr int Rate = 500000;
// Reply wait in milliseconds handed to every link call that waits for the motor.
constexpr int AckMs = 2000;
// Start of the application inside a plain image: loaders keep only the bytes from here on, so
// every image below is built as AppOffset plus the application size.
constexpr int AppOffset = int(FirmwareFile::ApplicationOffset);

// An image whose bytes are all different from their neighbours, so any shift shows.
QByteArray image(int size)
{
    // Neighbouring bytes differ by 7 or 8 modulo 256, never 0. For example, i = 250 gives 214 and
    // i = 251 gives 222.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}
} // namespace

class TestFirmware : public QObject, protected SimLinkFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { keepDebugOn("zel.link"); }
    void init();
    void cleanup();

    void downloadSendsTheApplicationInChunks_data();
    void downloadSendsTheApplicationInChunks();
    void loadersCheckTheirFiles_data();
    void loadersCheckTheirFiles();
    void encryptedFileByBootloaderVersion_data();
    void encryptedFileByBootloaderVersion();
    void upgradePayload();
    void upgradeCarriesTheLoadedImage_data();
    void upgradeCarriesTheLoadedImage();
    void failuresSayWhy();
    void progressPercent_data();
    void progressPercent();
    void rebootWait_data();
    void rebootWait();
    void secondsLeft_data();
    void secondsLeft();
    void unreadableBootloaderVersion_data();
    void unreadableBootloaderVersion();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The motor in its bootloader, with the link open and the bootloader version read.
    void connectBootloader(const QString &version = QStringLiteral("0.3"));
    QVector<QByteArray> sentFields(CmdType type) const;

    // One directory for the whole test object, so rows reuse file names; writeFile truncates so a
    // shorter file never keeps bytes from a longer one.
    QTemporaryDir m_dir;
};

void TestFirmware::init()
{
    // Each test function gets a fresh simulator, link and bus, so faults and command errors set in
    // one test do not reach the next.
    initSimLink(QStringLiteral("fw"), Rate);
    m_sim->setStartInBootloader(true);
}

void TestFirmware::cleanup()
{
    cleanupSimLink();
}

// Any write failure aborts the whole run with qFatal instead of failing one row, since every later
// check would read the wrong file.
QString TestFirmware::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestFirmware::connectBootloader(const QString &version)
{
    // The simulator answers with a version text built from the short version, which is what
    // decides plain or encrypted sending later.
    m_sim->setBootloaderVersion(MotorSimulator::bootloaderVersionText(version));
    QVERIFY(m_sim->start());
    QVERIFY(m_link->OpenZelMotor(Rate));
    QString text;
    QVERIFY(m_link->ReadBootloaderVersion(text, AckMs));
    // Clearing here leaves only the blocks sent by the test itself, so counts such as exactly one
    // clear-flash command hold.
    m_bus->clearRecords();
}

// Finds each recorded block whose command field starts with the given type byte and returns the
// field without that byte: the command's payload only.
QVector<QByteArray> TestFirmware::sentFields(CmdType type) const
{
    QVector<QByteArray> fields;
    for (const QByteArray &block : blocksOnBus(m_bus)) {
        const QByteArray field = commandField(block);
        if (field.startsWith(char(type)))
            fields.append(field.mid(1));
    }
    return fields;
}

void TestFirmware::downloadSendsTheApplicationInChunks_data()
{
    QTest::addColumn<int>("appSize");
    QTest::addColumn<QString>("suffix");
    // 256-byte chunks: 300 bytes give offsets 0 and 256, 1 byte gives a single 0.
    QTest::addColumn<QList<int>>("progress"); // offsets reported, each with the size
    QTest::newRow("one chunk") << 256 << "bin" << QList<int>{0};
    QTest::newRow("one chunk and 44 bytes") << 300 << "bin" << QList<int>{0, 256};
    QTest::newRow("one byte") << 1 << "bin" << QList<int>{0};
    // Upper-case suffix checks that the .bin type is recognised whatever its case.
    QTest::newRow("suffix in capitals") << 512 << "BIN" << QList<int>{0, 256};
}

void TestFirmware::downloadSendsTheApplicationInChunks()
{
    QFETCH(int, appSize);
    QFETCH(QString, suffix);
    QFETCH(QList<int>, progress);
    connectBootloader();
    const QByteArray img = image(AppOffset + appSize);
    QFile file(writeFile(QStringLiteral("image.") + suffix, img));
    QVERIFY(m_link->InitDownload(file));
    QCOMPARE(m_link->fw_application, img.mid(AppOffset));
    // The checksum covers only the application, not the bytes before AppOffset.
    QCOMPARE(m_link->data_crc, qChecksum(img.constData() + AppOffset, uint(appSize)));

    QList<QPair<int, int>> calls;
    QVERIFY(m_link->DownloadApplication([&](int o, int t) { calls.append({o, t}); }, AckMs));

    QList<QPair<int, int>> expected;
    for (int o : progress)
        expected.append({o, appSize});
    QCOMPARE(calls, expected);
    // Exactly one erase, with a one-byte zero payload, before any programming.
    QCOMPARE(sentFields(CMD_TYPE_CLEAR_FLASH), QVector<QByteArray>{QByteArray(1, '\0')});
    const QVector<QByteArray> chunks = sentFields(CMD_TYPE_PROGRAM_FLASH);
    QCOMPARE(chunks.size(), progress.size());
    QByteArray programmed;
    for (int i = 0; i < chunks.size(); ++i) {
        // Every chunk is a 4-byte address followed by a full 256 bytes, even when the application
        // ends sooner.
        QCOMPARE(chunks[i].size(), 4 + 256);
        // Addresses start at 0x0C020000 and step by 256: chunk 1 goes to 0x0C020100.
        QCOMPARE(chunks[i].left(4).toHex(), le32(0x0C020000u + quint32(256 * i)).toHex());
        programmed += chunks[i].mid(4);
    }
    // Every block carries the chaining bit; the last chunk is filled up with erased flash.
    for (const QByteArray &block : blocksOnBus(m_bus)) {
        if (commandField(block).startsWith(char(CMD_TYPE_PROGRAM_FLASH)))
            QVERIFY(quint8(block[0]) & Frame::PCB_CHAINING);
    }
    QCOMPARE(programmed.left(appSize), img.mid(AppOffset));
    // Padding: for 300 bytes the two chunks carry 512, so the last 212 bytes must be 0xFF.
    QCOMPARE(programmed.mid(appSize), QByteArray(programmed.size() - appSize, char(0xFF)));
    // The simulator stored exactly what was sent, padding included.
    QCOMPARE(m_sim->receivedApplication(), programmed);
}

void TestFirmware::loadersCheckTheirFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reason"); // in loadError(), for a file refused

    const QByteArray good = image(AppOffset + 1000);
    // The encrypted file has a 128-byte header, so byte 200 used for badSum lies in the payload,
    // not the header.
    const QByteArray zff = FirmwareFile::encryptImage(good);
    QByteArray badSum = zff;
    badSum[200] = char(badSum[200] ^ 0x01);
    QByteArray hugeHeader = zff.left(128);
    // Bytes 4 to 7 of the header are overwritten little-endian with 0xFFFFFFF0; the file keeps
    // only its header, so the claimed size cannot be met.
    qToLittleEndian<quint32>(0xFFFFFFF0u, hugeHeader.data() + 4);

    QTest::newRow("plain image") << "a.bin" << good << true << "fw size =  1000" << QString();
    QTest::newRow("plain image one byte short")
        << "a.bin" << image(AppOffset - 1) << false << "File too small!" << "too small";
    // Flashing it would erase the motor's application and write nothing in its place.
    QTest::newRow("plain image without an application")
        << "a.bin" << image(AppOffset) << false << "File holds no application"
        << "holds no application";
    QTest::newRow("encrypted file") << "a.zff" << zff << true << "fw size =  1000" << QString();
    QTest::newRow("suffix ZFF") << "a.ZFF" << zff << true << "fw size =  1000" << QString();
    QTest::newRow("encrypted file one byte too long")
        << "a.zff" << zff + 'x' << false << QString() << "damaged or cut short";
    QTest::newRow("encrypted file one byte short")
        << "a.zff" << zff.left(zff.size() - 1) << false << QString() << "damaged or cut short";
    QTest::newRow("shorter than its header")
        << "a.zff" << zff.left(100) << false << "shorter than its header" << "too small";
    QTest::newRow("header claims 4 GiB")
        << "a.zff" << hugeHeader << false << QString() << "damaged or cut short";
    QTest::newRow("checksum does not match")
        << "a.zff" << badSum << false << QString() << "does not match its checksum";
    QTest::newRow("encrypted image too small")
        << "a.zff" << FirmwareFile::encryptImage(image(AppOffset - 1)) << false
        << "File too small!" << "too small";
    QTest::newRow("encrypted image without an application")
        << "a.zff" << FirmwareFile::encryptImage(image(AppOffset)) << false
        << "File holds no application" << "holds no application";
    QTest::newRow("other suffix") << "a.hex" << good << false << QString()
                                  << "not a firmware file";
    // An empty name makes the test open a path that was never written.
    QTest::newRow("no such file") << "" << QByteArray() << false << "Failed to open file"
                                  << "cannot be opened";
}

void TestFirmware::loadersCheckTheirFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loads);
    QFETCH(QString, logLine);
    QFETCH(QString, reason);
    connectBootloader(QStringLiteral("0.3"));
    // What was loaded before.
    QFile previous(writeFile(QStringLiteral("previous.bin"), image(AppOffset + 64)));
    QVERIFY(m_link->InitDownload(previous));
    QVERIFY(m_link->imageLoaded());

    LogCapture log;
    QFile file(name.isEmpty() ? m_dir.filePath(QStringLiteral("missing.bin"))
                              : writeFile(name, bytes));
    QCOMPARE(m_link->InitDownload(file), loads);
    // The loader closes the file whether it loads or not.
    QVERIFY(!file.isOpen());
    QCOMPARE(m_link->imageLoaded(), loads);
    if (!logLine.isEmpty())
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
    if (loads) {
        QCOMPARE(m_link->fw_application.size(), 1000);
        QVERIFY(m_link->loadError().isEmpty());
        return;
    }
    QVERIFY2(m_link->loadError().contains(reason), qPrintable(m_link->loadError()));
    // A file that fails drops the one before: nothing can be flashed in its name, and the motor
    // is not even erased.
    QVERIFY(m_link->fw_application.isEmpty());
    // Empty progress callback: the call must refuse before any progress could be reported.
    QVERIFY(!m_link->DownloadApplication({}, AckMs));
    QCOMPARE(m_link->failureReason(), QStringLiteral("no firmware file loaded"));
    QVERIFY(!m_link->UpgradeApplication(AckMs));
    // Nothing reached the bus: neither the erase of the download nor the upgrade command was sent.
    QVERIFY(blocksOnBus(m_bus).isEmpty());
    // The motor keeps its old application because no erase happened.
    QVERIFY(m_sim->hasApplication());
}

void TestFirmware::encryptedFileByBootloaderVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("sentEncrypted");
    QTest::newRow("0.3 gets the plain application") << "0.3" << false;
    QTest::newRow("0.4 decrypts it itself") << "0.4" << true;
    QTest::newRow("0.5 decrypts it itself") << "0.5" << true;
}

void TestFirmware::encryptedFileByBootloaderVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, sentEncrypted);
    connectBootloader(version);
    const QByteArray img = image(AppOffset + 700);
    const QByteArray zff = FirmwareFile::encryptImage(img);
    // Skips the 128-byte header and the encrypted bytes that stand before the application.
    const QByteArray encryptedApp = zff.mid(128 + AppOffset);
    const QByteArray expected = sentEncrypted ? encryptedApp : img.mid(AppOffset);

    // The encrypted file and the plain image of the same firmware send the same bytes.
    for (const QString &name : {QStringLiteral("fw.zff"), QStringLiteral("fw.bin")}) {
        QFile file(writeFile(name, name.endsWith(QLatin1String("zff")) ? zff : img));
        QVERIFY2(m_link->InitDownload(file), qPrintable(name));
        QCOMPARE(m_link->fw_application, expected);
        // The checksum follows what is sent, encrypted or plain.
        QCOMPARE(m_link->data_crc, qChecksum(expected.constData(), uint(expected.size())));
    }
}

void TestFirmware::upgradePayload()
{
    // Ten bytes, all little-endian: 0x1234 as two bytes, then the size 0x00030000 as four, then
    // the sum 0x01020304 as four.
    QCOMPARE(ZelCommunication::upgradePayload(0x1234, 0x00030000, 0x01020304).toHex(' '),
             QByteArray("34 12 00 00 03 00 04 03 02 01"));
}

void TestFirmware::upgradeCarriesTheLoadedImage_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("version");
    QTest::newRow("encrypted file, 0.5") << "zff"
                                         << "0.5";
    QTest::newRow("encrypted file, 0.3") << "zff"
                                         << "0.3";
    // A plain image carries what its encrypted file's header would.
    QTest::newRow("plain image, 0.5") << "bin"
                                      << "0.5";
    QTest::newRow("plain image, 0.3") << "bin"
                                      << "0.3";
}

void TestFirmware::upgradeCarriesTheLoadedImage()
{
    QFETCH(QString, suffix);
    QFETCH(QString, version);
    connectBootloader(version);
    const QByteArray img = image(AppOffset + 300);
    const QByteArray bytes = suffix == QLatin1String("zff") ? FirmwareFile::encryptImage(img) : img;
    QFile file(writeFile(QStringLiteral("fw.") + suffix, bytes));
    QVERIFY(m_link->InitDownload(file));
    QVERIFY(m_link->DownloadApplication({}, AckMs));
    // The return value is not checked: only the payload of the single upgrade command counts here.
    m_link->UpgradeApplication(AckMs);
    const QVector<QByteArray> upgrades = sentFields(CMD_TYPE_UPGRADE_APPLICATION);
    QCOMPARE(upgrades.size(), 1);
    // The size and byte sum are those of the whole plain image, including the part before
    // AppOffset, whether the file was encrypted or not.
    QCOMPARE(upgrades[0].toHex(' '),
             ZelCommunication::upgradePayload(m_link->data_crc, quint32(img.size()),
                                              FirmwareFile::byteSum(img))
                 .toHex(' '));
}

void TestFirmware::failuresSayWhy()
{
    connectBootloader(QStringLiteral("0.5"));
    QFile file(writeFile(QStringLiteral("fw.bin"), image(AppOffset + 2000)));
    QVERIFY(m_link->InitDownload(file));

    // The motor refuses a chunk: the download stops there, without reporting progress for it.
    m_sim->setCommandError(CMD_TYPE_PROGRAM_FLASH, Frame::CMD_ERROR_WRONG_ADDRESS_SPACE, 1);
    QList<int> offsets;
    QVERIFY(!m_link->DownloadApplication([&](int o, int) { offsets.append(o); }, AckMs));
    // Progress is reported only after a chunk is accepted, so refusing the first chunk leaves no
    // calls at all.
    QCOMPARE(offsets, QList<int>{});
    QCOMPARE(m_link->failureReason(),
             QStringLiteral("the motor refused: address outside the application area"));

    // A motor that stops answering: the wait's own limit, named.
    m_sim->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_UPGRADE_APPLICATION);
    QVERIFY(!m_link->UpgradeApplication(200));
    // The timeout given to the call appears in the text, here 200.
    QCOMPARE(m_link->failureReason(), QStringLiteral("no reply within 200 ms"));

    // A version text the loader cannot read is told to the operator.
    QStringList told;
    // The slot takes a non-const QString reference, matching the signal's argument.
    connect(m_link.get(), &ZelCommunication::on_Debug, this,
            [&told](QString &text) { told.append(text); });
    // The loader reads the stored boot_version field rather than asking the motor again, so
    // setting it here is enough to make parsing fail.
    m_link->boot_version = QStringLiteral("v0.5");
    QFile zff(
        writeFile(QStringLiteral("fw.zff"), FirmwareFile::encryptImage(image(AppOffset + 10))));
    QVERIFY(!m_link->InitDownload(zff));
    // Exactly one message, so the failure is reported once, not per attempt.
    QCOMPARE(told, QStringList{QStringLiteral("Failed to parse bootloader version!")});
}

void TestFirmware::progressPercent_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("first chunk") << 0 << 300 << 0;
    // 25600 / 300 is 85.33, truncated to 85.
    QTest::newRow("second chunk of 300 bytes") << 256 << 300 << 85;
    // 65280 of 65536 is 99.6 and still truncates to 99, so 100 is never shown while a chunk
    // remains.
    QTest::newRow("last chunk of a whole number of chunks") << 65280 << 65536 << 99;
    // No ratio to the last byte: nothing to divide by.
    QTest::newRow("one byte") << 0 << 1 << 0;
    QTest::newRow("empty") << 0 << 0 << 0;
    // offset * 100 passes 2^31 here.
    QTest::newRow("40 MB image") << 30000000 << 40000000 << 75;
}

void TestFirmware::progressPercent()
{
    QFETCH(int, offset);
    QFETCH(int, total);
    QFETCH(int, percent);
    QCOMPARE(FirmwareUpdate::progressPercent(offset, total), percent);
}

void TestFirmware::rebootWait_data()
{
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("seconds");
    // 0x20000 is 128 KiB; up to there the wait stays 15 seconds.
    QTest::newRow("nothing downloaded yet: the start value") << 0x20000u << 15u;
    QTest::newRow("small application") << 4096u << 15u;
    // One byte beyond 128 KiB raises the wait to 20 seconds.
    QTest::newRow("one byte past 128 KiB") << 0x20001u << 20u;
}

void TestFirmware::rebootWait()
{
    QFETCH(uint, size);
    QFETCH(uint, seconds);
    QCOMPARE(FirmwareUpdate::rebootWaitSeconds(size), seconds);
}

void TestFirmware::secondsLeft_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("seconds");
    // With nothing done there is no rate to divide by, so -1 stands for unknown.
    QTest::newRow("nothing done yet: no pace") << qint64(0) << 0 << 1000 << -1;
    // 750 bytes left at 250 bytes per second gives 3 seconds.
    QTest::newRow("a quarter in 1 s") << qint64(1000) << 250 << 1000 << 3;
    // 100 bytes left at 9 bytes per millisecond is about 11 ms, rounded up to 1 second, so time
    // remains visible until done.
    QTest::newRow("a part of a second is a second") << qint64(100) << 900 << 1000 << 1;
    QTest::newRow("done") << qint64(4000) << 1000 << 1000 << 0;
    // 64 bits: elapsed times bytes left pass 2^31 long before a large image is done.
    QTest::newRow("40 MB at 100 kB/s") << qint64(10000) << 1000000 << 40000000 << 390;
}

void TestFirmware::secondsLeft()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, seconds);
    QCOMPARE(FirmwareUpdate::secondsLeft(elapsedMs, done, total), seconds);
}

void TestFirmware::unreadableBootloaderVersion_data()
{
    QTest::addColumn<QString>("number"); // characters 22 to 24 of the version text
    // Each row must be refused, including the special words nan and inf and a field of blanks.
    QTest::newRow("letters") << "x.y";
    QTest::newRow("not a number") << "nan";
    QTest::newRow("infinity") << "inf";
    QTest::newRow("blanks") << "   ";
}

void TestFirmware::unreadableBootloaderVersion()
{
    QFETCH(QString, number);
    // The motor connects with a readable version; only the stored text is replaced afterwards.
    connectBootloader(QStringLiteral("0.3"));
    QStringList told;
    connect(m_link.get(), &ZelCommunication::on_Debug, this,
            [&told](QString &text) { told.append(text); });
    // The version text is built around the row's characters and stored directly, as the loader
    // would hold it after reading.
    m_link->boot_version = QString::fromLatin1(MotorSimulator::bootloaderVersionText(number));
    // Neither the decrypted image with its checksum nor the encrypted one: nothing loads.
    QFile zff(
        writeFile(QStringLiteral("fw.zff"), FirmwareFile::encryptImage(image(AppOffset + 10))));
    QVERIFY(!m_link->InitDownload(zff));
    QCOMPARE(told, QStringList{QStringLiteral("Failed to parse bootloader version!")});
}

QTEST_GUILESS_MAIN(TestFirmware)
#include "tst_firmware.moc"
