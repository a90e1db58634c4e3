// The CAN trace's ring and its file formats, without a bus: what the ring keeps once full, how a
// QCanBusFrame is kept, and each format's lines and header to the character.
#include "cantrace.h"
#include "tracewriter.h"

#include <QCanBusFrame>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// Registering both types lets them serve as QTest data columns and be fetched with QFETCH in the
// rows below.
Q_DECLARE_METATYPE(TracedFrame)
Q_DECLARE_METATYPE(QCanBusFrame)

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds a TracedFrame directly, without a bus. A negative length takes the data's size. An
// explicit length lets a frame claim bytes it does not carry, as the remote request row does with
// length 4 and no data.
TracedFrame traced(quint64 timeUs, quint32 id, quint8 flags, const QByteArray &data = {},
                   int length = -1)
{
    TracedFrame f;
    // Zeroing the whole frame first means data bytes past the given payload read as 0. The remote
    // request row's eight zero bytes rely on this.
    std::memset(&f, 0, sizeof f);
    f.timeUs = timeUs;
    f.id = id;
    f.flags = flags;
    f.length = quint8(length < 0 ? data.size() : length);
    // At most 8 bytes are copied, the size of a classic frame's data, so anything longer is cut.
    std::memcpy(f.data, data.constData(), size_t(qMin(data.size(), 8)));
    return f;
}

// 14 November 2023, 22:13:20 UTC.
constexpr qint64 Start = 1700000000000000;

QByteArray fileText(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields a fixed marker text, so the later comparison fails
    // visibly instead of matching an empty expectation.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestCanTrace : public QObject
{
    Q_OBJECT
private slots:
    void ringKeepsTheNewestFrames_data();
    void ringKeepsTheNewestFrames();
    void clearStartsAfresh();
    void recordedTimesGoForwardFromTheConnection();
    void frameIsKeptAsItCame_data();
    void frameIsKeptAsItCame();
    void linesOfEachFormat_data();
    void linesOfEachFormat();
    void peakErrorBytesFromSocketCanDetails_data();
    void peakErrorBytesFromSocketCanDetails();
    void formatFollowsTheSuffix_data();
    void formatFollowsTheSuffix();
    void candumpInterfaceName_data();
    void candumpInterfaceName();
    void saveWritesWhatTheRingHolds_data();
    void saveWritesWhatTheRingHolds();
    void trcHeaderDatesTheStart();
    void saveRefusesWhatItCannotWrite_data();
    void saveRefusesWhatItCannotWrite();
};

void TestCanTrace::ringKeepsTheNewestFrames_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("frames");
    QTest::newRow("one slot") << 1 << 3;
    QTest::newRow("not yet full") << 4 << 3;
    QTest::newRow("just full") << 4 << 4;
    QTest::newRow("round twice and more") << 4 << 9;
    // Capacity 5 after 1000 frames keeps numbers 995 to 999, with 995 frames dropped.
    QTest::newRow("a thousand through five") << 5 << 1000;
}

void TestCanTrace::ringKeepsTheNewestFrames()
{
    QFETCH(int, capacity);
    QFETCH(int, frames);
    CanTrace trace(capacity);
    for (int i = 0; i < frames; ++i)
        trace.append(traced(quint64(i) * 10, quint32(i), 0));
    // For capacity 4 and 9 frames: kept is 4, endNumber 9, firstNumber 5 and dropped 5, so numbers
    // 5 to 8 stay.
    const int kept = qMin(capacity, frames);
    QCOMPARE(trace.capacity(), capacity);
    QCOMPARE(trace.size(), kept);
    // endNumber counts every frame ever appended, not the slots in use, so frame numbers keep
    // growing past the capacity.
    QCOMPARE(trace.endNumber(), quint64(frames));
    QCOMPARE(trace.firstNumber(), quint64(frames - kept));
    QCOMPARE(trace.dropped(), quint64(frames - kept));
    // Each number keeps its own frame, oldest first.
    for (quint64 n = trace.firstNumber(); n < trace.endNumber(); ++n) {
        // Frame i was appended with id i and time 10·i µs, so number n must give back exactly
        // those, whichever slot it landed in.
        QCOMPARE(trace.at(n).id, quint32(n));
        QCOMPARE(trace.at(n).timeUs, n * 10);
    }
}

void TestCanTrace::clearStartsAfresh()
{
    CanTrace trace(3);
    trace.begin(QStringLiteral("can0"), 500000);
    // Five records into three slots leave two dropped before the clear, so the zeros checked after
    // it are not trivially true.
    for (int i = 0; i < 5; ++i)
        trace.record(QCanBusFrame(0x100, hex("01")), true);
    // The count is checked relative to the value before, so the check holds whatever clears()
    // starts at.
    const quint64 clears = trace.clears();
    trace.clear();
    QCOMPARE(trace.clears(), clears + 1);
    QCOMPARE(trace.size(), 0);
    QCOMPARE(trace.firstNumber(), quint64(0));
    QCOMPARE(trace.endNumber(), quint64(0));
    QCOMPARE(trace.dropped(), quint64(0));
    // Clearing restarts the clock too, so elapsed time is zero again.
    QCOMPARE(trace.elapsedUs(), quint64(0));
    // The bus it was recorded on is still the bus.
    QCOMPARE(trace.header().interfaceName, QStringLiteral("can0"));
    QCOMPARE(trace.header().bitRate, 500000);
    // After a clear the numbering restarts, so the first new frame is number 0.
    trace.record(QCanBusFrame(0x101, hex("02")), false);
    QCOMPARE(trace.size(), 1);
    QCOMPARE(trace.at(0).id, quint32(0x101));
    // Its time is measured from the clear, so it is far under a second.
    QVERIFY(trace.at(0).timeUs < 1000000);
}

void TestCanTrace::recordedTimesGoForwardFromTheConnection()
{
    CanTrace trace;
    QCOMPARE(trace.elapsedUs(), quint64(0));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    trace.begin(QStringLiteral("usb0"), 125000);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // startEpochUs is in microseconds and the wall clock readings are in milliseconds. Dividing
    // truncates, so one millisecond of slack on each side covers the rounding.
    QVERIFY(trace.header().startEpochUs / 1000 >= before - 1);
    QVERIFY(trace.header().startEpochUs / 1000 <= after + 1);
    const qint64 start = trace.header().startEpochUs;
    for (int i = 0; i < 2000; ++i) {
        trace.record(QCanBusFrame(0x64, hex("0102")), false);
        // A reconnection goes on with the same clock.
        if (i == 1000)
            trace.begin(QStringLiteral("usb0"), 250000);
    }
    // The second begin() at frame 1000 keeps the first start but takes the new bit rate.
    QCOMPARE(trace.header().startEpochUs, start);
    QCOMPARE(trace.header().bitRate, 250000);
    // Times never go backward, across the reconnection as well.
    for (quint64 n = 1; n < trace.endNumber(); ++n)
        QVERIFY(trace.at(n).timeUs >= trace.at(n - 1).timeUs);
    // The last frame's time cannot be later than the trace's elapsed time read after it.
    QVERIFY(trace.at(trace.endNumber() - 1).timeUs <= trace.elapsedUs());
}

void TestCanTrace::frameIsKeptAsItCame_data()
{
    QTest::addColumn<QCanBusFrame>("frame");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("11-bit sent") << QCanBusFrame(0x100, hex("A20002008600719E")) << true
                                 << quint32(0x100) << int(TracedFrame::Sent) << 8
                                 << hex("A20002008600719E");
    QCanBusFrame extended(0x12, hex("0102"));
    extended.setExtendedFrameFormat(true);
    QTest::newRow("29-bit with a small id")
        << extended << false << quint32(0x12) << int(TracedFrame::Extended) << 2 << hex("0102");
    // QCanBusFrame marks a frame whose identifier is above 0x7FF as extended by itself. This row
    // sets no flag and still expects Extended.
    QTest::newRow("29-bit by its id")
        << QCanBusFrame(0x1FFFFFFF, hex("00120013")) << false << quint32(0x1FFFFFFF)
        << int(TracedFrame::Extended) << 4 << hex("00120013");
    // No payload gives length 0 and no flags.
    QTest::newRow("empty") << QCanBusFrame(0x300, QByteArray()) << false << quint32(0x300) << 0 << 0
                           << QByteArray();
    QCanBusFrame error(QCanBusFrame::ErrorFrame);
    error.setError(QCanBusFrame::ProtocolViolationError | QCanBusFrame::BusError);
    error.setPayload(hex("0000040A00000507"));
    // For an error frame the kept id is its error classes as QCanBusFrame's flags:
    // ProtocolViolationError 0x08 OR-ed with BusError 0x80 gives 0x88. The payload is kept as the
    // details.
    QTest::newRow("error frame") << error << false << quint32(0x88) << int(TracedFrame::Error) << 8
                                 << hex("0000040A00000507");
    QCanBusFrame remote(QCanBusFrame::RemoteRequestFrame);
    remote.setFrameId(0x123);
    remote.setPayload(QByteArray(4, '\x55'));
    // A remote request keeps its length, 4 here, but not its payload, so all eight data bytes stay
    // zero. Both Remote and Sent are set.
    QTest::newRow("remote request")
        << remote << true << quint32(0x123) << int(TracedFrame::Remote | TracedFrame::Sent) << 4
        << QByteArray(8, '\0');
    // Only classic frames are kept: anything longer is cut to their 8 bytes.
    QCanBusFrame longer(0x200, hex("000102030405060708090A0B"));
    longer.setFlexibleDataRateFormat(true);
    // The FD format is not carried into the flags (0), and the 12 bytes become the first 8.
    QTest::newRow("longer payload")
        << longer << false << quint32(0x200) << 0 << 8 << hex("0001020304050607");
}

void TestCanTrace::frameIsKeptAsItCame()
{
    QFETCH(QCanBusFrame, frame);
    QFETCH(bool, sent);
    QFETCH(quint32, id);
    QFETCH(int, flags);
    QFETCH(int, length);
    QFETCH(QByteArray, data);
    // The time is passed in, 4242 µs, and is kept unchanged.
    const TracedFrame f = CanTrace::fromCanFrame(frame, sent, 4242);
    QCOMPARE(f.timeUs, quint64(4242));
    QCOMPARE(f.id, id);
    QCOMPARE(int(f.flags), flags);
    QCOMPARE(int(f.length), length);
    // Only as many data bytes as the row expects are compared. The remote row expects all eight,
    // which shows they stayed zero.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.data), data.size()), data);
}

void TestCanTrace::linesOfEachFormat_data()
{
    QTest::addColumn<TracedFrame>("frame");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("candump");
    QTest::addColumn<QByteArray>("trc");
    QTest::addColumn<QByteArray>("csv");

    // In every row the candump time is Start plus the frame's time. The TRC time is the frame's
    // time in milliseconds with three decimals, and the CSV time is in seconds with six.
    QTest::newRow("11-bit sent")
        << traced(123456, 0x123, TracedFrame::Sent, hex("DEADBEEF")) << 1
        << QByteArray("(1700000000.123456) can0 123#DEADBEEF")
        << QByteArray("      1       123.456 DT 1      0123 Tx -  4    DE AD BE EF")
        << QByteArray("0.123456,Tx,0x123,0,4,DE AD BE EF,0");
    QTest::newRow("29-bit received")
        << traced(1500, 0x1FFFFFFF, TracedFrame::Extended, hex("00120013")) << 27
        << QByteArray("(1700000000.001500) can0 1FFFFFFF#00120013")
        << QByteArray("     27         1.500 DT 1  1FFFFFFF Rx -  4    00 12 00 13")
        << QByteArray("0.001500,Rx,0x1FFFFFFF,1,4,00 12 00 13,0");
    // 3723000001 µs gives candump 1700000000 s + 3723.000001 s and TRC 3723000.001 ms. The number
    // 1234567 fills its 7-character field. An extended id keeps 8 hex digits in every format, so
    // 0x12 prints as 00000012.
    QTest::newRow("29-bit with a small id")
        << traced(3723000001, 0x12, TracedFrame::Extended, hex("0102")) << 1234567
        << QByteArray("(1700003723.000001) can0 00000012#0102")
        << QByteArray("1234567   3723000.001 DT 1  00000012 Rx -  2    01 02")
        << QByteArray("3723.000001,Rx,0x00000012,1,2,01 02,0");
    // An empty frame still ends the candump line with '#', and the TRC line stops after its length
    // column.
    QTest::newRow("empty") << traced(0, 0x300, 0) << 1
                           << QByteArray("(1700000000.000000) can0 300#")
                           << QByteArray("      1         0.000 DT 1      0300 Rx -  0")
                           << QByteArray("0.000000,Rx,0x300,0,0,,0");
    // SocketCAN hands candump every error frame with 8 data bytes, the classes in its identifier.
    QTest::newRow("bus error without details")
        << traced(2000000, 0x80, TracedFrame::Error) << 3
        << QByteArray("(1700000002.000000) can0 20000080#0000000000000000")
        << QByteArray("      3      2000.000 ER 1         - Rx -  5    08 01 00 00 00")
        << QByteArray("2.000000,Rx,0x00000080,0,0,,1");
    QTest::newRow("protocol violation with details")
        << traced(999, 0x08, TracedFrame::Error, hex("0000040A00000507")) << 1
        << QByteArray("(1700000000.000999) can0 20000008#0000040A00000507")
        << QByteArray("      1         0.999 ER 1         - Rx -  5    04 01 0A 07 05")
        << QByteArray("0.000999,Rx,0x00000008,0,8,00 00 04 0A 00 00 05 07,1");
    // With length 4 and no data, candump writes R4 and TRC writes type RR with no bytes.
    QTest::newRow("remote request")
        << traced(0, 0x123, TracedFrame::Remote | TracedFrame::Sent, QByteArray(), 4) << 1
        << QByteArray("(1700000000.000000) can0 123#R4")
        << QByteArray("      1         0.000 RR 1      0123 Tx -  4")
        << QByteArray("0.000000,Tx,0x123,0,4,,0");
}

void TestCanTrace::linesOfEachFormat()
{
    QFETCH(TracedFrame, frame);
    QFETCH(int, number);
    QFETCH(QByteArray, candump);
    QFETCH(QByteArray, trc);
    QFETCH(QByteArray, csv);
    // Only candump needs the start time and interface name, TRC needs the line number, and CSV
    // needs neither.
    QCOMPARE(TraceWriter::candumpLine(frame, Start, "can0"), candump);
    QCOMPARE(TraceWriter::trcLine(frame, quint64(number)), trc);
    QCOMPARE(TraceWriter::csvLine(frame), csv);
}

void TestCanTrace::peakErrorBytesFromSocketCanDetails_data()
{
    QTest::addColumn<QByteArray>("details"); // the error frame's data bytes, as SocketCAN gives
    QTest::addColumn<QByteArray>("peak");    // kind, direction, position, Rx and Tx counters
    // With no details, and with the overload row's details, the result is the same fixed five
    // bytes.
    QTest::newRow("none") << QByteArray() << hex("0801000000");
    QTest::newRow("bit error while sending") << hex("000081030000100C") << hex("0100030C10");
    QTest::newRow("dominant bit (bit0)") << hex("0000080F00000000") << hex("01010F0000");
    QTest::newRow("recessive bit (bit1)") << hex("0000100F00000000") << hex("01010F0000");
    QTest::newRow("form error") << hex("0000021900000102") << hex("0201190201");
    QTest::newRow("stuff error while sending") << hex("0000840A00007F80") << hex("04000A807F");
    QTest::newRow("overload") << hex("0000200000000000") << hex("0801000000");
}

void TestCanTrace::peakErrorBytesFromSocketCanDetails()
{
    QFETCH(QByteArray, details);
    QFETCH(QByteArray, peak);
    // The bytes are compared as hex text so a failure prints readably.
    QCOMPARE(TraceWriter::peakErrorBytes(traced(0, 0x08, TracedFrame::Error, details)).toHex(),
             peak.toHex());
}

void TestCanTrace::formatFollowsTheSuffix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format"); // -1: none
    // Only the last suffix counts and case is ignored: RUN.TRC is TRC, run.2026.csv is CSV, and
    // run.log.gz is none.
    QTest::newRow("log") << "/tmp/bench.log" << int(TraceWriter::Format::CandumpLog);
    QTest::newRow("trc in capitals") << "C:/Traces/RUN.TRC" << int(TraceWriter::Format::PeakTrc);
    QTest::newRow("csv") << "run.2026.csv" << int(TraceWriter::Format::Csv);
    QTest::newRow("txt") << "run.txt" << -1;
    // A name without a dot has no suffix, even when the name itself is log.
    QTest::newRow("no suffix") << "log" << -1;
    QTest::newRow("compressed log") << "run.log.gz" << -1;
}

void TestCanTrace::formatFollowsTheSuffix()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    const std::optional<TraceWriter::Format> found = TraceWriter::formatForFile(path);
    QCOMPARE(found ? int(*found) : -1, format);
}

void TestCanTrace::candumpInterfaceName_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QByteArray>("candump");
    QTest::newRow("socketcan") << "can1" << QByteArray("can1");
    QTest::newRow("peak") << "usb0" << QByteArray("usb0");
    // A URL gives its last path segment.
    QTest::newRow("virtual bus url") << "tcp://127.0.0.1:35468/can0" << QByteArray("can0");
    // A name with a blank, an empty name and one of 17 characters all fall back to can0.
    QTest::newRow("with a blank") << "PCAN USB" << QByteArray("can0");
    QTest::newRow("none") << "" << QByteArray("can0");
    QTest::newRow("longer than Linux allows") << "interfacename1234" << QByteArray("can0");
}

void TestCanTrace::candumpInterfaceName()
{
    QFETCH(QString, interfaceName);
    QFETCH(QByteArray, candump);
    QCOMPARE(TraceWriter::candumpInterface(interfaceName), candump);
}

void TestCanTrace::saveWritesWhatTheRingHolds_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("expected"); // after the TRC header
    QTest::newRow("candump") << "log"
                             << QByteArray("(1700000000.000030) usb0 102#02\n"
                                           "(1700000000.000040) usb0 103#03\n"
                                           "(1700000000.000050) usb0 104#04\n");
    QTest::newRow("trc") << "trc"
                         << QByteArray("      1         0.030 DT 1      0102 Tx -  1    02\r\n"
                                       "      2         0.040 DT 1      0103 Rx -  1    03\r\n"
                                       "      3         0.050 DT 1      0104 Tx -  1    04\r\n");
    QTest::newRow("csv") << "csv"
                         << QByteArray("time,direction,id,extended,dlc,data,error\n"
                                       "0.000030,Tx,0x102,0,1,02,0\n"
                                       "0.000040,Rx,0x103,0,1,03,0\n"
                                       "0.000050,Tx,0x104,0,1,04,0\n");
}

void TestCanTrace::saveWritesWhatTheRingHolds()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, expected);
    // A ring that went round: the file holds its last three frames, numbered from 1.
    CanTrace trace(3);
    trace.begin(QStringLiteral("usb0"), 250000);
    for (int i = 0; i < 5; ++i) {
        const QByteArray data(1, char(i));
        trace.append(traced(quint64(i + 1) * 10, quint32(0x100 + i),
                            i % 2 ? 0 : quint8(TracedFrame::Sent), data));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.") + suffix);
    // The start is the test's: the lines' absolute times follow from it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    TraceHeader header = trace.header();
    // The header's start is replaced with the fixed Start, so candump's absolute times are known:
    // 1700000000 s plus 30 µs gives 1700000000.000030.
    header.startEpochUs = Start;
    // Every row's suffix maps to a format, so the optional can be dereferenced here.
    QVERIFY(TraceWriter::write(file, *TraceWriter::formatForFile(path), trace, header,
                               trace.firstNumber(), trace.endNumber()));
    file.close();
    QByteArray text = fileText(path);
    if (suffix == QLatin1String("trc")) {
        // The TRC header is checked only for its fixed lines, the channel line and the file's
        // path, because its start time varies. The body is then cut off after the ruler line and
        // compared exactly.
        QVERIFY(text.startsWith(";$FILEVERSION=2.1\r\n;$STARTTIME="));
        QVERIFY(text.contains(";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"));
        // The bit rate 250000 appears as 250 kbit/s.
        QVERIFY2(text.contains(";   1    usb0         -                  CAN       250 kbit/s\r\n"),
                 text.constData());
        QVERIFY(text.contains(";   " + QFileInfo(path).absoluteFilePath().toUtf8() + "\r\n"));
        const int body = text.indexOf("-- -- -- -- -- -- --\r\n");
        QVERIFY(body > 0);
        text = text.mid(body + int(qstrlen("-- -- -- -- -- -- --\r\n")));
    }
    QCOMPARE(text, expected);

    // save() writes the same, with the trace's own start.
    const QString saved = dir.filePath(QStringLiteral("saved.") + suffix);
    QString error;
    QVERIFY2(TraceWriter::save(saved, trace, &error), qPrintable(error));
    // save() uses the trace's own start from begin(), taken from the wall clock. Only the line
    // counts can be compared, not the text.
    QCOMPARE(fileText(saved).count('\n'), fileText(path).count('\n'));
}

void TestCanTrace::trcHeaderDatesTheStart()
{
    TraceHeader header;
    header.startEpochUs = Start + 250600; // 0.2506 s past the second
    header.interfaceName = QStringLiteral("can0");
    header.bitRate = 1000000;
    const QString text = QString::fromUtf8(TraceWriter::trcHeader(header, QStringLiteral("x.trc")));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral(";$FILEVERSION=2.1"));
    // Days since 30 December 1899 in local time, the fraction the time of day.
    const QString start = lines.value(1).section(QLatin1Char('='), 1);
    const double days = start.toDouble();
    // Start / 1000 + 250 drops the 0.6 ms below the millisecond, and the expected value adds it
    // back as a fraction of a day.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(Start / 1000 + 250, Qt::LocalTime);
    const double expected = QDate(1899, 12, 30).daysTo(local.date()) +
                            (local.time().msecsSinceStartOfDay() + 0.6) / 86400000.0;
    // The difference, in days times 86400000, must be under 0.01 ms, that is 10 µs.
    QVERIFY2(qAbs(days - expected) * 86400000.0 < 0.01, qPrintable(start));
    QCOMPARE(lines.value(2), QStringLiteral(";$COLUMNS=N,O,T,B,I,d,R,L,D"));
    // The start time line gives milliseconds with zzz, then the extra digit 6 for the 600 µs left
    // over.
    QVERIFY(lines.contains(QStringLiteral(";   Start time: %1.6")
                               .arg(local.toString(QStringLiteral("M/d/yyyy HH:mm:ss.zzz")))));
    QVERIFY(lines.contains(
        QStringLiteral(";   1    can0         -                  CAN       1000 kbit/s")));
    // Every line of the header is a comment, and the last one is the columns' ruler.
    QCOMPARE(lines.last(), QString());
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(lines[i].startsWith(QLatin1Char(';')), qPrintable(lines[i]));
    QVERIFY(lines[lines.size() - 2].startsWith(QLatin1String(";---+-- ------+------")));
}

void TestCanTrace::saveRefusesWhatItCannotWrite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown suffix") << "trace.txt"
                                    << "must end in .log (candump), .trc (PEAK) or .csv";
    // An empty reason only asks for some non-empty error message.
    QTest::newRow("missing folder") << "missing/trace.log"
                                    << "";
    QTest::newRow("a folder's name") << "folder.csv"
                                     << "";
}

void TestCanTrace::saveRefusesWhatItCannotWrite()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // A directory named folder.csv makes the third row's target a folder with a known suffix, so
    // save must fail when it opens it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    CanTrace trace(4);
    // The trace holds one frame, so a refusal cannot come from having nothing to write.
    trace.record(QCanBusFrame(0x100, hex("01")), true);
    QString error;
    QVERIFY(!TraceWriter::save(dir.filePath(name), trace, &error));
    QVERIFY(!error.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused save leaves no file behind under that name.
    QVERIFY(!QFileInfo(dir.filePath(name)).isFile());
}

QTEST_GUILESS_MAIN(TestCanTrace)
#include "tst_cantrace.moc"
