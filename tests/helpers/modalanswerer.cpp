#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::Seen ModalAnswerer::seen(const QString &title, const QString &text,
                                        QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons)
{
    Seen s;
    s.title = title;
    s.text = text;
    s.icon = icon;
    s.buttons = buttons;
    return s;
}

QStringList ModalAnswerer::texts() const
{
    QStringList out;
    for (const Seen &s : m_seen)
        out.append(s.text);
    return out;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || qobject_cast<QProgressDialog *>(modal) || !modal->isVisible())
        return;
    // Answered already; the answer is on its way. Not only the last one: a file dialog whose
    // answer opened a box of its own is the active modal widget again for a moment once that box
    // is answered, before it closes.
    m_answered.removeAll(nullptr);
    if (m_answered.contains(modal))
        return;
    if (m_answerDelayMs > 0 && qobject_cast<QMessageBox *>(modal)) {
        if (m_reading != modal) {
            m_reading = modal;
            m_readingFor.start();
        }
        if (m_readingFor.elapsed() < m_answerDelayMs)
            return;
    }
    m_answered.append(modal);

    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        Seen shown = seen(box->windowTitle(), box->text(), box->icon(), box->standardButtons());
        shown.informative = box->informativeText();
        shown.defaultButton = box->standardButton(box->defaultButton());
        m_seen.append(shown);
        QAbstractButton *button = nullptr;
        if (!m_buttons.isEmpty())
            button = box->button(QMessageBox::StandardButton(m_buttons.takeFirst()));
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        // Queued: what the press leads to may open a box of its own, which this timer, still
        // inside this call, could not answer.
        if (button)
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        return;
    }
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        const QString file = m_files.isEmpty() ? QString() : m_files.takeFirst();
        m_seen.append(seen(dialog->windowTitle(), file));
        if (file.isEmpty()) {
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        } else {
            dialog->selectFile(file);
            // selectFile leaves the name field alone while it has the focus, which depends on
            // how fast the window became active: type the whole path into it as well.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(file);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
        return;
    }
    if (auto *input = qobject_cast<QInputDialog *>(modal)) {
        Seen asked = seen(input->windowTitle(), input->labelText());
        asked.value = input->textValue();
        m_seen.append(asked);
        if (m_texts.isEmpty()) {
            QMetaObject::invokeMethod(input, &QDialog::reject, Qt::QueuedConnection);
            return;
        }
        const QString text = m_texts.takeFirst();
        if (!text.isNull())
            input->setTextValue(text);
        QMetaObject::invokeMethod(input, &QDialog::accept, Qt::QueuedConnection);
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        m_seen.append(seen(dialog->windowTitle(), QString()));
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
}
