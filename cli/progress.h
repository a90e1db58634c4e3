#pragma once

#include <QTextStream>

// A download's progress on stderr: a bar redrawn in place on a terminal, a line for each new per
// cent otherwise (a log file or a script's pipe reads those).
class Progress
{
public:
    Progress(QTextStream &err, bool terminal);
    void update(int percent);
    void finish();

private:
    QTextStream &m_err;
    bool m_terminal;
    int m_last = -1;
};
