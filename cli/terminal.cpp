#include "terminal.h"

#include "boundedread.h"

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace Terminal {

namespace {
// A password or an admin argument is a line of a few words; more is not one (a file or a device
// given as standard input), and is not read further.
constexpr qint64 MaxSecretBytes = 1024;

QString lineOfStandardInput()
{
    const std::optional<QByteArray> line = BoundedRead::standardInputLine(MaxSecretBytes);
    return line ? QString::fromLocal8Bit(*line).trimmed() : QString();
}
} // namespace

bool standardInputIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDIN_FILENO) != 0;
#else
    return false;
#endif
}

QString readSecret(const QString &prompt)
{
#ifdef Q_OS_UNIX
    if (standardInputIsTerminal()) {
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        termios saved{};
        const bool hidden = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (hidden) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        const QString text = lineOfStandardInput();
        if (hidden)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter typed was not echoed either.
        std::fputs("\n", stderr);
        return text;
    }
#else
    Q_UNUSED(prompt)
#endif
    return lineOfStandardInput();
}

} // namespace Terminal

QuietFilter::QuietFilter(QIODevice *to)
    : m_to(to)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

QuietFilter::~QuietFilter()
{
    // A message cut short by the end of the run is still a message.
    if (!m_partial.isEmpty())
        line(m_partial);
}

qint64 QuietFilter::writeData(const char *data, qint64 size)
{
    m_partial.append(data, int(size));
    int end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        line(m_partial.left(end + 1));
        m_partial.remove(0, end + 1);
    }
    return size;
}

void QuietFilter::line(const QByteArray &text)
{
    // A bar redrawn in place is the text after its last carriage return.
    const QByteArray shown = text.mid(text.lastIndexOf('\r') + 1);
    if (shown.startsWith("zel-cli:"))
        m_inMessage = true;
    else if (!shown.startsWith("  "))
        m_inMessage = false;
    if (m_inMessage) {
        m_to->write(shown);
        if (!shown.endsWith('\n'))
            m_to->write("\n");
    }
}
