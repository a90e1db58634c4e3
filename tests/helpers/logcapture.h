#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the Qt debug stream while alive, so tests can check the diagnostic lines they expect.
class LogCapture
{
public:
    // With echo, lines still reach the previous handler (the test's output).
    explicit LogCapture(bool echo = false);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Lines containing every one of the given fragments.
    QStringList matching(const QStringList &fragments) const;
    bool contains(const QString &fragment) const { return !matching({fragment}).isEmpty(); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
    QtMessageHandler m_previous = nullptr;
    bool m_echo;
};
