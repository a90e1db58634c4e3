#pragma once

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

// Answers the modal boxes and file dialogs a window opens while a test drives it: records each
// message box's title and text and presses the chosen button, or fills a file dialog's name.
// Busy indicators (progress dialogs) are left alone: the code that opened them closes them.
class ModalAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString title;
        QString text;
        // The form of a message box; file dialogs leave these empty.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
        // An input dialog's text as it came up (its label is in text).
        QString value;
        // A message box's informative text, below its main one.
        QString informative;
        // The button Enter presses on a message box.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);

    // Button pressed on the following message boxes, in order; Ok (or the only button) after that.
    void queueButtons(const QList<QDialogButtonBox::StandardButton> &buttons)
    {
        m_buttons = buttons;
    }
    // File names typed into the following file dialogs, in order; an empty name cancels.
    void queueFiles(const QStringList &files) { m_files = files; }
    // Texts typed over the following input dialogs' own, in order; a null text accepts the text
    // the dialog came up with; none left cancels.
    void queueTexts(const QStringList &texts) { m_texts = texts; }
    // A person reads a box before answering it: each following message box stays up this long
    // first (0, the default: answered as soon as it is seen).
    void setAnswerDelay(int ms) { m_answerDelayMs = ms; }

    const QList<Seen> &seen() const { return m_seen; }
    QStringList texts() const;
    void clear() { m_seen.clear(); }

private:
    void poll();
    static Seen seen(const QString &title, const QString &text,
                     QMessageBox::Icon icon = QMessageBox::NoIcon,
                     QMessageBox::StandardButtons buttons = QMessageBox::NoButton);

    QTimer m_timer;
    // Boxes and dialogs answered that still exist.
    QList<QPointer<QWidget>> m_answered;
    QList<Seen> m_seen;
    QList<QDialogButtonBox::StandardButton> m_buttons;
    QStringList m_files;
    QStringList m_texts;
    int m_answerDelayMs = 0;
    // The message box waiting for its answer, and for how long it has been up.
    QPointer<QWidget> m_reading;
    QElapsedTimer m_readingFor;
};
