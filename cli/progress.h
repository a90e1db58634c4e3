#pragma once

#include <QTextStream>

// A download's progress on stderr: a bar redrawn in place on a terminal, a line for each new per
// cent otherwise (a log file or a script's pipe reads those). In a gang's job only one line as
// the download starts: several motors' bars cannot share one line, and a hundred lines per motor
// would bury their messages.
class Progress
{
public:
    Progress(QTextStream &err, bool terminal);
    void update(int percent);
    void finish();

private:
    QTextStream &m_err;
    bool m_terminal;
    bool m_silent;
    int m_last = -1;
};
