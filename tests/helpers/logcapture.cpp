/*
 * Captures every Qt message into one global list while a LogCapture lives: the constructor
 * installs a static handler and keeps the previous one, and the destructor restores it. Only one
 * capture may be active at a time, and lines, matching and clear all work on that shared list.
 */
#include "logcapture.h"

namespace {
LogCapture *g_active = nullptr;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_echo = false;
} // namespace

LogCapture::LogCapture(bool echo)
    : m_echo(echo)
{
    Q_ASSERT(!g_active);
    g_active = this;
    g_lines.clear();
    g_echo = echo;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
    g_previous = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
    g_previous = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    g_lines.append(msg);
    // Warnings and worse always show: a test should not hide them.
    if ((g_echo || type != QtDebugMsg) && g_previous)
        g_previous(type, context, msg);
}

QStringList LogCapture::lines() const
{
    return g_lines;
}

QStringList LogCapture::matching(const QStringList &fragments) const
{
    QStringList out;
    for (const QString &line : qAsConst(g_lines)) {
        bool all = true;
        // An empty fragment list matches every line.
        for (const QString &f : fragments)
            all = all && line.contains(f);
        if (all)
            out.append(line);
    }
    return out;
}

void LogCapture::clear()
{
    g_lines.clear();
}
