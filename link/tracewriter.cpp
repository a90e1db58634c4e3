/*
 * Turns a recorded CAN trace into text in one of three formats: candump log, PEAK .trc or CSV.
 * Each format has one free function that appends a single frame's line to a fixed-size Line
 * buffer. write() picks the format, emits that format's header, formats the requested frame
 * numbers one by one, adds the line end and gathers the lines into a chunk that goes to the device
 * about every mebibyte. save() takes the format from the file suffix and writes through QSaveFile.
 * The one-line accessors call the same functions, so a copied line matches a saved one.
 */
#include "tracewriter.h"

#include <QDate>
#include <QDateTime>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include <cstring>

namespace {

// Indexed by a nibble; the remote-frame branch of candump also uses it directly for a one-digit
// DLC.
const char HexDigits[] = "0123456789ABCDEF";
// SocketCAN's error flag, which candump shows in an error frame's identifier.
constexpr quint32 CanErrFlag = 0x20000000;
// Keeps the low 29 bits, the widest identifier; for candump the error flag is ORed back in on top
// of this.
constexpr quint32 CanEffMask = 0x1FFFFFFF;
// Error frames reach candump with 8 data bytes (the kernel's CAN_ERR_DLC).
constexpr int CandumpErrorLength = 8;
// A buffer's worth of lines goes to the device at a time.
constexpr int ChunkBytes = 1 << 20;

// Appends text to a line without the allocations of QByteArray's number formatting: a million
// lines have to be written within moments.
class Line
{
public:
    void text(const char *s) { text(s, std::strlen(s)); }
    // Copies exactly n bytes and moves the write pointer on; nothing is terminated, because size()
    // and bytes() measure from the buffer start to the pointer.
    void text(const char *s, size_t n)
    {
        std::memcpy(m_p, s, n);
        m_p += n;
    }
    void text(const QByteArray &s) { text(s.constData(), size_t(s.size())); }
    void ch(char c) { *m_p++ = c; }
    void spaces(int n)
    {
        while (n-- > 0)
            *m_p++ = ' ';
    }
    // Decimal, at least `width` digits with leading zeros.
    void dec(quint64 v, int width = 1)
    {
        // A quint64 has at most 20 decimal digits, so 24 leaves room.
        char digits[24];
        int n = 0;
        // The do-while writes "0" for zero. Digits are gathered least significant first: dec(7, 3)
        // collects "7", pads with "00" and gives "007".
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i)
            *m_p++ = '0';
        while (n)
            *m_p++ = digits[--n];
    }
    // Decimal, right-aligned in `width` characters.
    void decRight(quint64 v, int width)
    {
        // Pads on the left to the width. A wider number gets no padding, because spaces() ignores
        // a negative count, and it pushes the later columns right.
        spaces(width - decimalDigits(v));
        dec(v);
    }
    void hex(quint32 v, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *m_p++ = HexDigits[(v >> shift) & 0xF];
    }
    void byte(quint8 b) { hex(b, 2); }
    // "ms.uuu" of a time in µs, right-aligned in `width` characters.
    void millisRight(quint64 us, int width)
    {
        // The 4 accounts for the dot and the three fraction digits. For example, us = 1234567 with
        // width 13 gives 13 - 4 - 4 = 5 spaces, then "1234.567".
        spaces(width - decimalDigits(us / 1000) - 4);
        dec(us / 1000);
        ch('.');
        dec(us % 1000, 3);
    }
    // For example, 2500000 µs gives "2.500000".
    void seconds(quint64 us)
    {
        dec(us / 1000000);
        ch('.');
        dec(us % 1000000, 6);
    }
    QByteArray bytes() const { return QByteArray(m_buf, int(m_p - m_buf)); }
    const char *data() const { return m_buf; }
    int size() const { return int(m_p - m_buf); }
    void reset() { m_p = m_buf; }

    // 0 counts as one digit and 999 as three, which matches what dec() writes.
    static int decimalDigits(quint64 v)
    {
        int n = 1;
        while (v >= 10) {
            v /= 10;
            ++n;
        }
        return n;
    }

private:
    // Longer than the longest line of any format (a TRC line is under 80 characters).
    char m_buf[256];
    char *m_p = m_buf;
};

// The time is absolute: the trace's start epoch plus the frame's offset. A start of
// 1700000000000000 µs and an offset of 123456 µs give "(1700000000.123456)".
void candump(Line &line, const TracedFrame &f, qint64 startEpochUs, const QByteArray &iface)
{
    const quint64 at = quint64(startEpochUs) + f.timeUs;
    line.ch('(');
    line.dec(at / 1000000, 10);
    line.ch('.');
    line.dec(at % 1000000, 6);
    line.text(") ", 2);
    line.text(iface);
    line.ch(' ');
    // Always exactly 8 data bytes; the bytes past the frame's own length are written as 00.
    if (f.error()) {
        line.hex(CanErrFlag | (f.id & CanEffMask), 8);
        line.ch('#');
        for (int i = 0; i < CandumpErrorLength; ++i)
            line.byte(i < f.length ? f.data[i] : 0);
        return;
    }
    // A standard identifier is cut to 11 bits and printed as 3 digits; an extended one as 8.
    if (f.extended())
        line.hex(f.id & CanEffMask, 8);
    else
        line.hex(f.id & 0x7FF, 3);
    line.ch('#');
    // A remote request carries no data bytes, only "R" and, when it is not zero, one hex digit of
    // its DLC.
    if (f.remote()) {
        line.ch('R');
        // candump adds a remote request's DLC when it is not 0.
        if (f.length > 0)
            line.ch(HexDigits[f.length & 0xF]);
        return;
    }
    for (int i = 0; i < f.length; ++i)
        line.byte(f.data[i]);
}

// The offset column holds the frame's time since the trace started, in ms with µs decimals, not an
// absolute time. The number is right-aligned in 7 characters and the offset in 13.
void trc(Line &line, const TracedFrame &f, quint64 number)
{
    line.decRight(number, 7);
    line.ch(' ');
    line.millisRight(f.timeUs, 13);
    // An error frame is typed ER even when it is also flagged remote.
    line.text(f.error() ? " ER 1 " : f.remote() ? " RR 1 " : " DT 1 ");
    // 4 digits for an 11-bit identifier, 8 for a 29-bit one; an error frame has none.
    if (f.error()) {
        // Each branch fills nine characters (8 + 1, 1 + 8, 5 + 4), so the Rx/Tx column lines up
        // whatever the identifier.
        line.spaces(8);
        line.ch('-');
    } else if (f.extended()) {
        line.spaces(1);
        line.hex(f.id & CanEffMask, 8);
    } else {
        line.spaces(5);
        line.hex(f.id & 0x7FF, 4);
    }
    line.text(f.sent() ? " Tx - " : " Rx - ");
    if (f.error()) {
        // The DLC column shows the length of PEAK's error bytes, which is always 5, and not the
        // SocketCAN length.
        const QByteArray peak = TraceWriter::peakErrorBytes(f);
        line.decRight(quint64(peak.size()), 2);
        line.spaces(3);
        for (const char b : peak) {
            line.ch(' ');
            line.byte(quint8(b));
        }
        return;
    }
    line.decRight(f.length, 2);
    // A remote or empty frame ends after its DLC, with no trailing spaces.
    if (f.remote() || f.length == 0)
        return;
    line.spaces(3);
    for (int i = 0; i < f.length; ++i) {
        line.ch(' ');
        line.byte(f.data[i]);
    }
}

// An error frame's id gets 8 digits even when its extended column says 0. A remote request keeps
// its DLC but leaves the data field empty.
void csv(Line &line, const TracedFrame &f)
{
    line.seconds(f.timeUs);
    line.text(f.sent() ? ",Tx,0x" : ",Rx,0x");
    if (f.error() || f.extended())
        line.hex(f.id & CanEffMask, 8);
    else
        line.hex(f.id & 0x7FF, 3);
    line.text(f.extended() ? ",1," : ",0,");
    line.dec(f.length);
    line.ch(',');
    if (!f.remote()) {
        for (int i = 0; i < f.length; ++i) {
            if (i)
                line.ch(' ');
            line.byte(f.data[i]);
        }
    }
    line.text(f.error() ? ",1" : ",0");
}

QString bitRateText(int bitRate)
{
    // Integer kbit/s: 500000 gives "500 kbit/s". Zero or a negative rate gives "-".
    return bitRate > 0 ? QStringLiteral("%1 kbit/s").arg(bitRate / 1000) : QStringLiteral("-");
}

} // namespace

std::optional<TraceWriter::Format> TraceWriter::formatForFile(const QString &path)
{
    // suffix() is the text after the last dot, so "a.tar.CSV" is CSV. A name with no dot gives an
    // empty suffix and so no format.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("log"))
        return Format::CandumpLog;
    if (suffix == QLatin1String("trc"))
        return Format::PeakTrc;
    if (suffix == QLatin1String("csv"))
        return Format::Csv;
    return std::nullopt;
}

QString TraceWriter::fileDialogFilters()
{
    return QStringLiteral("candump log (*.log);;PEAK trace 2.1 (*.trc);;CSV (*.csv)");
}

QString TraceWriter::suffixesText()
{
    return QStringLiteral(".log (candump), .trc (PEAK) or .csv");
}

QByteArray TraceWriter::candumpInterface(const QString &interfaceName)
{
    // A network backend's interface ("tcp://host:port/can0") would break the line's fields.
    static const QByteArray allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    const QByteArray name = interfaceName.toLatin1();
    if (name.isEmpty() || name.size() > 15)
        return "can0";
    for (const char c : name) {
        if (!allowed.contains(c))
            return "can0";
    }
    return name;
}

QByteArray TraceWriter::candumpLine(const TracedFrame &frame, qint64 startEpochUs,
                                    const QByteArray &interfaceName)
{
    Line line;
    // Only shortened to 15 bytes here; the name is not checked against candumpInterface's
    // character set.
    candump(line, frame, startEpochUs, interfaceName.left(15));
    return line.bytes();
}

QByteArray TraceWriter::trcLine(const TracedFrame &frame, quint64 number)
{
    Line line;
    trc(line, frame, number);
    return line.bytes();
}

QByteArray TraceWriter::csvLine(const TracedFrame &frame)
{
    Line line;
    csv(line, frame);
    return line.bytes();
}

QByteArray TraceWriter::csvHeader()
{
    return "time,direction,id,extended,dlc,data,error";
}

QByteArray TraceWriter::peakErrorBytes(const TracedFrame &frame)
{
    // SocketCAN's details (data bytes 2, 3, 6 and 7): the protocol error's kind and whether it
    // came up while sending, where in the frame, and the error counters.
    enum : quint8 {
        ProtBit = 0x01,
        ProtForm = 0x02,
        ProtStuff = 0x04,
        ProtBit0 = 0x08,
        ProtBit1 = 0x10,
        ProtTx = 0x80
    };
    // Bytes past the frame's length read as 0, so a short error frame still yields five bytes.
    const auto at = [&frame](int i) { return i < frame.length ? frame.data[i] : quint8(0); };
    const quint8 kind = at(2);
    // PEAK: 1 bit error, 2 form error, 4 stuff error, 8 any other.
    const quint8 peakKind = (kind & (ProtBit | ProtBit0 | ProtBit1)) ? 1
                            : (kind & ProtForm)                      ? 2
                            : (kind & ProtStuff)                     ? 4
                                                                     : 8;
    QByteArray bytes(5, '\0');
    bytes[0] = char(peakKind);
    bytes[1] = char((kind & ProtTx) ? 0 : 1); // 0 while sending, 1 while receiving
    bytes[2] = char(at(3));
    bytes[3] = char(at(7)); // receive error counter
    bytes[4] = char(at(6)); // transmit error counter
    return bytes;
}

QByteArray TraceWriter::trcHeader(const TraceHeader &header, const QString &fileName)
{
    // Whole milliseconds go to QDateTime; the sub-millisecond rest of the start time is added back
    // into the fraction of the day.
    const qint64 ms = header.startEpochUs / 1000;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    // PEAK's start time: days since 30 December 1899 (an OLE date), local time of day as the
    // fraction, as PCAN-View writes it.
    const double day = 86400000.0;
    // For example, local noon on 31 December 1899 is 1 day plus 0.5, which gives 1.5.
    const double oleDate =
        double(QDate(1899, 12, 30).daysTo(start.date())) +
        (start.time().msecsSinceStartOfDay() + double(header.startEpochUs % 1000) / 1000.0) / day;
    // month/day/year, the time to the millisecond, then one more digit for tenths of a
    // millisecond: a remainder of 456 µs appends 4.
    const QString startText = QStringLiteral("%1/%2/%3 %4.%5")
                                  .arg(start.date().month())
                                  .arg(start.date().day())
                                  .arg(start.date().year())
                                  .arg(start.time().toString(QStringLiteral("HH:mm:ss.zzz")))
                                  .arg((header.startEpochUs % 1000) / 100);
    QString text;
    text += QStringLiteral(";$FILEVERSION=2.1\r\n");
    text += QStringLiteral(";$STARTTIME=%1\r\n").arg(oleDate, 0, 'f', 10);
    text += QStringLiteral(";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n");
    text += QStringLiteral(";\r\n");
    text += QStringLiteral(";   %1\r\n").arg(fileName);
    text += QStringLiteral(";   Start time: %1\r\n").arg(startText);
    text += QStringLiteral(";   Generated by ZEL Flash Tool\r\n");
    text += QStringLiteral(";%1\r\n").arg(QString(79, QLatin1Char('-')));
    text += QStringLiteral(";   Bus  Connection   Net Connection     Protocol  Bit rate\r\n");
    // A negative field width left-aligns the argument, padding the connection to 12 characters and
    // the net connection to 18.
    text +=
        QStringLiteral(";   1    %1 %2 CAN       %3\r\n")
            .arg(header.interfaceName.isEmpty() ? QStringLiteral("-") : header.interfaceName, -12)
            .arg(QStringLiteral("-"), -18)
            .arg(bitRateText(header.bitRate));
    text += QStringLiteral(";%1\r\n").arg(QString(79, QLatin1Char('-')));
    text += QStringLiteral(";   Message   Time    Type    ID     Rx/Tx\r\n"
                           ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
                           ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
                           ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
                           ";   |         |       |  |    |      |  |  |    |\r\n"
                           ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --"
                           "\r\n");
    return text.toUtf8();
}

bool TraceWriter::write(QIODevice &device, Format format, const CanTrace &trace,
                        const TraceHeader &header, quint64 first, quint64 end)
{
    // Only TRC lines end in CR LF, as its header lines already do.
    const char *lineEnd = format == Format::PeakTrc ? "\r\n" : "\n";
    const size_t lineEndSize = std::strlen(lineEnd);
    QByteArray chunk;
    // The chunk is flushed only once it reaches ChunkBytes, so the last line can push it past
    // that; 512 covers one 256-byte line.
    chunk.reserve(ChunkBytes + 512);
    switch (format) {
    case Format::PeakTrc: {
        // The header names the file, as PCAN-View's do.
        const auto *file = qobject_cast<const QFileDevice *>(&device);
        chunk +=
            trcHeader(header, file ? QFileInfo(file->fileName()).absoluteFilePath() : QString());
        break;
    }
    case Format::Csv:
        chunk += csvHeader();
        chunk += lineEnd;
        break;
    case Format::CandumpLog:
        break;
    }
    // Worked out once for the whole range; only the candump lines use it.
    const QByteArray iface = candumpInterface(header.interfaceName);
    Line line;
    // An empty range (first >= end) writes only the header.
    for (quint64 n = first; n < end; ++n) {
        const TracedFrame &f = trace.at(n);
        line.reset();
        switch (format) {
        case Format::CandumpLog:
            candump(line, f, header.startEpochUs, iface);
            break;
        case Format::PeakTrc:
            // TRC numbers start at 1 within the range written, whatever the trace's own numbering.
            trc(line, f, n - first + 1);
            break;
        case Format::Csv:
            csv(line, f);
            break;
        }
        line.text(lineEnd, lineEndSize);
        chunk.append(line.data(), line.size());
        if (chunk.size() >= ChunkBytes) {
            // A short write ends at once with false; what was already written stays on the device.
            if (device.write(chunk) != chunk.size())
                return false;
            chunk.resize(0);
        }
    }
    // The rest of the lines. An empty chunk writes 0 bytes and counts as success.
    return device.write(chunk) == chunk.size();
}

bool TraceWriter::save(const QString &path, const CanTrace &trace, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const std::optional<Format> format = formatForFile(path);
    if (!format)
        return fail(QStringLiteral("the file name must end in %1").arg(suffixesText()));
    // QSaveFile writes to a temporary file and replaces the target only in commit(); an
    // uncommitted write is discarded and leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The whole trace, with the trace's own header and numbering range.
    if (!write(file, *format, trace, trace.header(), trace.firstNumber(), trace.endNumber()) ||
        !file.commit())
        return fail(file.errorString());
    // On success the caller's error string is left empty rather than holding an earlier message.
    if (error)
        error->clear();
    return true;
}
