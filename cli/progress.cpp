/*
 * Reports download progress on the error stream: a bar redrawn in place on a terminal, one line
 * per percent elsewhere, and only a single "downloading" notice while a CliGangJob is current.
 * update takes each new percentage and keeps it in m_last, and finish ends the bar's line.
 */
#include "progress.h"

#include "cligang.h"

#include <QString>

namespace {
constexpr int BarWidth = 40;
} // namespace

Progress::Progress(QTextStream &err, bool terminal)
    : m_err(err)
    , m_terminal(terminal)
    , m_silent(CliGangJob::current() != nullptr)
{}

void Progress::update(int percent)
{
    if (m_silent) {
        // Said once the first chunk is in, when the download is surely under way.
        if (percent > 0 && m_last <= 0)
            CliGangJob::current()->tell(QStringLiteral("downloading"));
        m_last = percent;
        return;
    }
    if (percent == m_last)
        return;
    m_last = percent;
    if (!m_terminal) {
        m_err << percent << "%" << Qt::endl;
        return;
    }
    // For example, 37% gives 37 * 40 / 100 = 14 '#' and 26 spaces, so the bar always stays 40
    // wide.
    const int filled = percent * BarWidth / 100;
    m_err << "\r[" << QString(filled, QLatin1Char('#'))
          << QString(BarWidth - filled, QLatin1Char(' ')) << "] "
          << QString::number(percent).rightJustified(3) << "%" << Qt::flush;
}

void Progress::finish()
{
    if (m_terminal && !m_silent && m_last >= 0)
        m_err << Qt::endl;
}
