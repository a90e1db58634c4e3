/*
 * Windows form of the bounded reads, built on QFile and stdio. file() refuses a non-sequential
 * file whose reported size exceeds the limit. Otherwise it reads chunks sized to leave room for
 * just one byte past the limit, checking the shared abandon flag before each chunk.
 * standardInputLine() reads characters until a line end or end of input.
 */
#include "boundedread.h"

#include <QFile>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_abandoned{false};

void fail(BoundedRead::Failure *failure, BoundedRead::Failure::Kind kind, const QString &text,
          qint64 size = -1)
{
    if (failure)
        *failure = {kind, text, size};
}

} // namespace

namespace BoundedRead {

std::optional<QByteArray> file(const QString &path, qint64 limit, Failure *failure)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        fail(failure, Failure::Kind::CannotOpen,
             QStringLiteral("cannot be opened (%1)")
                 .arg(path.isEmpty() ? QStringLiteral("no file named") : f.errorString()));
        return std::nullopt;
    }
    // A plain file that says it is too large is taken at its word; never readAll(): a device or a
    // pipe reports no size and may not end.
    if (!f.isSequential() && f.size() > limit) {
        fail(failure, Failure::Kind::TooLarge,
             QStringLiteral("it has %1 bytes, more than %2").arg(f.size()).arg(limit), f.size());
        return std::nullopt;
    }
    QByteArray bytes;
    for (;;) {
        if (g_abandoned.load()) {
            fail(failure, Failure::Kind::Abandoned,
                 QStringLiteral("not read to its end: the tool is stopping"));
            return std::nullopt;
        }
        // With limit 100 and nothing read yet, up to 101 bytes are asked for; if all 101 arrive,
        // the check below reports TooLarge.
        const QByteArray chunk = f.read(qMin<qint64>(limit + 1 - bytes.size(), 64 * 1024));
        // An empty chunk means either the end or an error; error() tells them apart.
        if (chunk.isEmpty()) {
            if (f.error() != QFileDevice::NoError) {
                fail(failure, Failure::Kind::ReadError,
                     QStringLiteral("cannot be read (%1)").arg(f.errorString()));
                return std::nullopt;
            }
            // An empty file returns an empty array, not nothing.
            return bytes;
        }
        bytes += chunk;
        if (bytes.size() > limit) {
            fail(failure, Failure::Kind::TooLarge,
                 QStringLiteral("it holds more than %1 bytes: a device, a pipe that does not end, "
                                "or another file than meant")
                     .arg(limit));
            return std::nullopt;
        }
    }
}

std::optional<QByteArray> standardInputLine(qint64 limit)
{
    QByteArray line;
    for (;;) {
        const int c = std::fgetc(stdin);
        // End of input ends the line too, so text without a final line end is still returned, and
        // empty input gives an empty line.
        if (c == EOF || c == '\n')
            break;
        // Checked before appending, so a trailing '\r' counts: with limit 3, "abc\n" passes but
        // "abc\r\n" returns nothing.
        if (line.size() >= limit)
            return std::nullopt;
        line.append(char(c));
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

void abandonWaits()
{
    g_abandoned.store(true);
}

bool abandoned()
{
    return g_abandoned.load();
}

void resumeWaits()
{
    g_abandoned.store(false);
}

} // namespace BoundedRead
