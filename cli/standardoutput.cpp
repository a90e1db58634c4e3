/*
 * Keeps standard output and error on their usual numbers from start-up, and turns the final
 * closing of C's stdout into an empty string or a reason the results did not arrive.
 */
#include "standardoutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace StandardOutput {

void holdIfClosed()
{
#ifdef Q_OS_UNIX
    const struct
    {
        int fd;
        int mode;
    } standard[] = {{STDOUT_FILENO, O_RDONLY}, {STDERR_FILENO, O_WRONLY}};
    for (const auto &s : standard) {
        // Only EBADF means the number is not open; an open one or any other error leaves it alone.
        if (::fcntl(s.fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", s.mode);
        // open takes the lowest free number, usually the closed one itself; otherwise dup2 moves
        // it there.
        if (held >= 0 && held != s.fd) {
            ::dup2(held, s.fd);
            ::close(held);
        }
    }
#endif
}

QString close()
{
    // An earlier write may have failed while a later flush went through: the stream remembers.
    const bool failedBefore = std::ferror(stdout) != 0;
    // Cleared so that a failed close which sets no errno falls through to the generic reason.
    errno = 0;
    const bool closeFailed = std::fclose(stdout) != 0;
    if (closeFailed && errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (closeFailed || failedBefore)
        return QStringLiteral("a write failed");
    return QString();
}

} // namespace StandardOutput
