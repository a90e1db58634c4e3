#include "terminal.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace Terminal {

QString readSecret(const QString &prompt)
{
    std::string text;
#ifdef Q_OS_UNIX
    if (::isatty(STDIN_FILENO)) {
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        termios saved{};
        const bool hidden = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (hidden) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::getline(std::cin, text);
        if (hidden)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter typed was not echoed either.
        std::fputs("\n", stderr);
        return QString::fromLocal8Bit(text.c_str()).trimmed();
    }
#else
    Q_UNUSED(prompt)
#endif
    std::getline(std::cin, text);
    return QString::fromLocal8Bit(text.c_str()).trimmed();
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
