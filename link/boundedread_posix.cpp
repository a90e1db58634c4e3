#include "boundedread.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// A reader that waits on a pipe or a device looks at the flag this often.
constexpr int PollMs = 100;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void fail(BoundedRead::Failure *failure, BoundedRead::Failure::Kind kind, const QString &text,
          qint64 size = -1)
{
    if (failure)
        *failure = {kind, text, size};
}

enum class Step { Data, End, Failed };

// Reads once into `buffer` (up to `size` bytes): waits for data on a descriptor that has none yet
// without blocking past an abandon.
Step readSome(int fd, char *buffer, size_t size, ssize_t *got, BoundedRead::Failure *failure)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            *got = n;
            return Step::Data;
        }
        if (n == 0)
            return Step::End;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Only a pipe or a device makes a reader wait; the tool stopping ends that wait.
            if (g_abandoned.load()) {
                fail(failure, BoundedRead::Failure::Kind::Abandoned,
                     QStringLiteral("not read to its end: the tool is stopping"));
                return Step::Failed;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, PollMs);
            continue;
        }
        fail(failure, BoundedRead::Failure::Kind::ReadError,
             QStringLiteral("cannot be read (%1)").arg(systemError(errno)));
        return Step::Failed;
    }
}

QString tooLargeText(qint64 limit, qint64 size = -1)
{
    if (size >= 0)
        return QStringLiteral("it has %1 bytes, more than %2").arg(size).arg(limit);
    return QStringLiteral("it holds more than %1 bytes: a device, a pipe that does not end, or "
                          "another file than meant")
        .arg(limit);
}

} // namespace

namespace BoundedRead {

std::optional<QByteArray> file(const QString &path, qint64 limit, Failure *failure)
{
    if (path.isEmpty()) {
        fail(failure, Failure::Kind::CannotOpen,
             QStringLiteral("cannot be opened (no file named)"));
        return std::nullopt;
    }
    // Non-blocking, so that a FIFO without a writer does not hold the open for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(failure, Failure::Kind::CannotOpen,
             QStringLiteral("cannot be opened (%1)").arg(systemError(errno)));
        return std::nullopt;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(failure, Failure::Kind::CannotOpen,
             QStringLiteral("cannot be opened (%1)").arg(systemError(error)));
        return std::nullopt;
    }
    // A plain file is read as files are; only pipes and devices need the waiting above. One that
    // says it is too large is taken at its word (the bound below holds for one that grows).
    if (S_ISREG(info.st_mode)) {
        if (info.st_size > limit) {
            ::close(fd);
            fail(failure, Failure::Kind::TooLarge, tooLargeText(limit, info.st_size), info.st_size);
            return std::nullopt;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 room = limit + 1 - bytes.size();
        ssize_t got = 0;
        const Step step =
            readSome(fd, buffer, size_t(qMin<qint64>(room, qint64(sizeof buffer))), &got, failure);
        if (step == Step::Failed) {
            ::close(fd);
            return std::nullopt;
        }
        if (step == Step::End)
            break;
        bytes.append(buffer, int(got));
        if (bytes.size() > limit) {
            ::close(fd);
            fail(failure, Failure::Kind::TooLarge, tooLargeText(limit));
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

std::optional<QByteArray> standardInputLine(qint64 limit)
{
    // One byte at a time: what follows the line stays for whoever reads standard input next.
    QByteArray line;
    for (;;) {
        // A terminal waits for the person typing; the tool stopping (Ctrl-C) ends that wait.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollMs);
        if (g_abandoned.load())
            return std::nullopt;
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0 || c == '\n')
            break;
        if (line.size() >= limit)
            return std::nullopt;
        line.append(c);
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
