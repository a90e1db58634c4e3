#pragma once

#include <QIODevice>
#include <QString>

// What zel-cli says on a terminal beyond its results.
namespace Terminal {

// A secret asked for without putting it on the command line: on a terminal after `prompt`, with
// the typing not shown; otherwise the first line of standard input (a script's pipe). Empty when
// nothing came, or more than a line of a secret's length.
QString readSecret(const QString &prompt);
// Standard input is a terminal: a person may be asked.
bool standardInputIsTerminal();

} // namespace Terminal

// --quiet: passes on only zel-cli's messages (lines that begin "zel-cli:", with the indented
// lines that follow one) to `to`; progress and notes are dropped.
class QuietFilter : public QIODevice
{
public:
    explicit QuietFilter(QIODevice *to);
    ~QuietFilter() override;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    void line(const QByteArray &text);

    QIODevice *m_to;
    QByteArray m_partial;
    bool m_inMessage = false;
};
