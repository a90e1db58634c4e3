// zel-fw-encrypt, run as a user runs it: the files it writes, what it refuses and how it says so;
// and the sample firmware files it made, kept in step with their generator.
#include "firmwarefile.h"
#include "motorsimulator.h"
#include "samplefirmware.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {
// Longest wait for a child process to finish, in milliseconds; a run that takes longer is treated
// as a failed run by runTool.
constexpr int ToolMs = 30000;
// Size sentinel for writeInput: none of its branches matches, so nothing is created and the input
// path names a missing file.
constexpr int NoFile = -1;
// Size sentinel for writeInput: a directory is made at the input path, so the tool is handed a
// folder instead of a file.
constexpr int Folder = -2;
// Reading this input never reaches an end, so the tool has to stop on its own size limit.
constexpr int EndlessDevice = -3; // a link to /dev/zero

// Outcome of one tool run. The defaults stay in place when the process timed out or crashed, and
// no test expects exit code -1, so such a run fails the test's first comparison.
struct Run
{
    int exitCode = -1;
    QString err;
};

// Runs the program with the given arguments and waits up to ToolMs. Only the exit code and
// standard error are kept; standard output is never read. The default program is the encrypt tool
// whose path the build supplies as ZEL_FW_ENCRYPT.
Run runTool(const QStringList &args, const QString &tool = QStringLiteral(ZEL_FW_ENCRYPT))
{
    QProcess p;
    p.start(tool, args);
    Run r;
    // A timeout or a crash returns r untouched: exit code -1 and an empty error text.
    if (!p.waitForFinished(ToolMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    // The tool's messages are decoded in the local 8-bit encoding, so the tests' substring checks
    // work on plain text.
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Builds a deterministic image whose bytes vary, so that encryption visibly changes it and its
// checksum is not trivial. The low byte of i*31 repeats every 256 bytes, and XOR with i>>9 shifts
// that pattern every 512 bytes: i=256 gives 0x1F00, stored as 0x00, while i=512 gives 0x3E00^1,
// stored as 0x01.
QByteArray imageOfSize(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31) ^ (i >> 9));
    return image;
}

// An unreadable or missing file gives an empty array, so a comparison against it fails instead of
// the test aborting.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Runs the tool as a separate process. Each test function, and each data row, gets a fresh
// temporary folder through init and cleanup, so files from one row cannot satisfy the checks of
// another.
class TestZelFwEncrypt : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void usage_data();
    void usage();
    void writesEncryptedFile_data();
    void writesEncryptedFile();
    void refuses_data();
    void refuses();
    void saveReportsFullDisk_data();
    void saveReportsFullDisk();
    void examplesMatch();

private:
    QString writeInput(int size);
    // Recreated by init before each row and destroyed by cleanup after it; writeInput and every
    // output path depend on it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestZelFwEncrypt::init()
{
    // A new folder for every row, so checking that out.zff does not exist is not affected by an
    // earlier run.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestZelFwEncrypt::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder and everything written into it.
    m_dir.reset();
}

// The input is always in.bin in the test folder. The negative sentinels choose what stands there;
// NoFile matches no branch and leaves the path empty. Sizes of 0 or more are written with
// FirmwareFile::save, and if that fails qFatal ends the whole test run rather than only this row.
QString TestZelFwEncrypt::writeInput(int size)
{
    const QString path = m_dir->filePath(QStringLiteral("in.bin"));
    if (size == Folder)
        QDir().mkpath(path);
    else if (size == EndlessDevice)
        QFile::link(QStringLiteral("/dev/zero"), path);
    else if (size >= 0 && !FirmwareFile::save(path, imageOfSize(size)))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestZelFwEncrypt::usage_data()
{
    QTest::addColumn<int>("argCount");
    QTest::newRow("no arguments") << 0;
    QTest::newRow("input only") << 1;
    QTest::newRow("one too many") << 3;
}

void TestZelFwEncrypt::usage()
{
    QFETCH(int, argCount);
    // 0x20100 bytes is a valid input (the 0x20000-byte bootloader area plus 0x100 application
    // bytes), so only the argument count can cause a refusal.
    const QString in = writeInput(0x20100);
    const QStringList all = {in, m_dir->filePath(QStringLiteral("out.zff")),
                             m_dir->filePath(QStringLiteral("more.zff"))};
    // mid(0, argCount) takes the first argCount paths: 0 gives no arguments, 1 only the input, and
    // 3 input, out.zff and more.zff.
    const Run r = runTool(all.mid(0, argCount));
    // Exit code 2 marks a usage error; the refusals in refuses end with 1.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(QLatin1String("usage: zel-fw-encrypt")), qPrintable(r.err));
    // Even with three arguments, where a usable output path is present, the tool must not create a
    // file.
    QVERIFY(!QFile::exists(all.at(1)));
}

void TestZelFwEncrypt::writesEncryptedFile_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("bootloader area alone") << 0x20000;
    // 0x20000 + 300 = 131372 bytes: the full bootloader area plus a 300-byte application.
    QTest::newRow("application not in whole chunks") << 0x20000 + 300;
}

void TestZelFwEncrypt::writesEncryptedFile()
{
    QFETCH(int, size);
    const QString out = m_dir->filePath(QStringLiteral("out.zff"));
    const Run r = runTool({writeInput(size), out});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());

    // The header the loader reads, then the image as one ChaCha20 stream.
    const QByteArray file = readAll(out);
    const QByteArray image = imageOfSize(size);
    // The output is exactly header plus image: no padding is added, even for the 300-byte
    // application.
    QCOMPARE(file.size(), ZFT_File_Header_t::Size + size);
    ZFT_File_Header_t hdr;
    memcpy(hdr.data, file.constData(), ZFT_File_Header_t::Size);
    QCOMPARE(hdr.hdr_type(), 1u);
    QCOMPARE(hdr.fw_size(), quint32(size));
    // The checksum is the plain sum of the unencrypted bytes, wrapping modulo 2^32 in quint32; for
    // example, bytes 1, 2 and 3 would give 6.
    quint32 sum = 0;
    for (const char c : image)
        sum += quint8(c);
    QCOMPARE(hdr.fw_checksum(), sum);
    QCOMPARE(hdr.fw_type(), 1u);
    // Everything after the first 16 header bytes must be zero.
    QCOMPARE(file.mid(16, ZFT_File_Header_t::Size - 16),
             QByteArray(ZFT_File_Header_t::Size - 16, 0));
    const QByteArray body = file.mid(ZFT_File_Header_t::Size);
    // A body unlike the image shows that it was encrypted. Decrypting it with cryptImage must give
    // the image back, so the keystream runs through the whole body regardless of the chunk
    // boundaries.
    QVERIFY(body != image);
    QCOMPARE(FirmwareFile::cryptImage(body), image);
}

void TestZelFwEncrypt::refuses_data()
{
    // The first column is read by writeInput, so its sentinels select the kind of input.
    QTest::addColumn<int>("inputSize");  // NoFile, Folder, EndlessDevice, or the image's size
    QTest::addColumn<QString>("output"); // relative to the test's folder unless absolute
    QTest::addColumn<QString>("message");
    QTest::newRow("no such input") << NoFile << "out.zff"
                                   << "in.bin: cannot read";
    QTest::newRow("input is a folder") << Folder << "out.zff"
                                       << "in.bin: cannot read";
    // The tool must give up on its size limit rather than read for ever; the message says so.
    QTest::newRow("input is a device that never ends") << EndlessDevice << "out.zff"
                                                       << "in.bin: cannot read: it holds more than";
    QTest::newRow("empty image") << 0 << "out.zff"
                                 << "in.bin: too small";
    // 0x1FFFF is one byte below the 0x20000 bootloader area and must be refused just as an empty
    // image is.
    QTest::newRow("one byte short of the bootloader area") << 0x1FFFF << "out.zff"
                                                           << "in.bin: too small";
    // /dev/full can be opened, but every write to it fails for lack of space. The absolute path is
    // used as given.
    QTest::newRow("disk full") << 0x20100 << "/dev/full"
                               << "/dev/full: cannot write";
    // The parent folder does not exist, so the file cannot be created. Only the file-name part is
    // matched in the message.
    QTest::newRow("no such folder") << 0x20100 << "missing/out.zff"
                                    << "out.zff: cannot write";
}

void TestZelFwEncrypt::refuses()
{
    QFETCH(int, inputSize);
    QFETCH(QString, output);
    QFETCH(QString, message);
    // Rows that need /dev/full are skipped where the device does not exist, instead of failing.
    if (output == QLatin1String("/dev/full") && !QFile::exists(output))
        QSKIP("this system has no /dev/full");
    // Relative outputs go into the test folder; absolute ones such as /dev/full are used
    // unchanged.
    const QString out = QDir::isAbsolutePath(output) ? output : m_dir->filePath(output);
    const Run r = runTool({writeInput(inputSize), out});
    // Exit code 1 marks a refused input or output, as opposed to the usage error's 2.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused run must leave no partial output behind. This is checked only for outputs in the
    // test folder, since /dev/full always exists.
    if (!QDir::isAbsolutePath(output))
        QVERIFY(!QFile::exists(out));
}

void TestZelFwEncrypt::saveReportsFullDisk_data()
{
    QTest::addColumn<int>("size");
    // Small writes wait in QFile's buffer and fail only when flushed; large ones fail at once.
    QTest::newRow("buffered") << 100;
    QTest::newRow("written through") << 0x20100;
}

// FirmwareFile::save must report failure and fill in an error text on a full disk, whether the
// write fails at once or only when the buffer is flushed. The same call to an ordinary file must
// then succeed and read back byte for byte.
void TestZelFwEncrypt::saveReportsFullDisk()
{
    QFETCH(int, size);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    QString error;
    QVERIFY(!FirmwareFile::save(QStringLiteral("/dev/full"), imageOfSize(size), &error));
    QVERIFY(!error.isEmpty());
    const QString path = m_dir->filePath(QStringLiteral("ok.bin"));
    QVERIFY(FirmwareFile::save(path, imageOfSize(size), &error));
    QCOMPARE(readAll(path), imageOfSize(size));
}

void TestZelFwEncrypt::examplesMatch()
{
    // ZEL_EXAMPLES_DIR is a string literal supplied by the build; adjacent literals join into one
    // path.
    const QString bin = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.bin");
    const QString zff = QStringLiteral(ZEL_EXAMPLES_DIR "/sample-firmware.zff");
    const QByteArray image = readAll(bin);

    // The generator and the tool reproduce the checked-in files byte for byte.
    const QString madeBin = m_dir->filePath(QStringLiteral("sample.bin"));
    // The sample generator takes a single argument, the output path.
    QCOMPARE(runTool({madeBin}, QStringLiteral(ZEL_SAMPLE_FIRMWARE)).exitCode, 0);
    QCOMPARE(readAll(madeBin), image);
    const QString madeZff = m_dir->filePath(QStringLiteral("sample.zff"));
    QCOMPARE(runTool({bin, madeZff}).exitCode, 0);
    QCOMPARE(readAll(madeZff), readAll(zff));

    // What a simulated motor needs to take it and show that it did: its own bootloader area, and
    // an application that names another version than the one it came with.
    QCOMPARE(image, SampleFirmware::image());
    // The first ApplicationOffset bytes must equal the simulator's default bootloader area.
    QCOMPARE(image.left(int(FirmwareFile::ApplicationOffset)), MotorSimulator::defaultBootArea());
    const QByteArray app = image.mid(int(FirmwareFile::ApplicationOffset));
    // The sample's application does not end on a chunk boundary, so a download of it has to handle
    // a short last chunk.
    QVERIFY(app.size() % FirmwareFile::ChunkSize != 0);
    const std::optional<QByteArray> version = MotorSimulator::applicationVersionIn(app);
    QVERIFY(version.has_value());
    QCOMPARE(*version, QByteArray(SampleFirmware::Version));
    // A default MotorSimulator must report a different version, so that flashing the sample
    // changes what the motor shows.
    QVERIFY(*version != MotorSimulator().applicationVersion());
}

QTEST_GUILESS_MAIN(TestZelFwEncrypt)
#include "tst_zelfwencrypt.moc"
