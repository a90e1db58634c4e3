#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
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
    // Answered already; the answer is on its way.
    if (modal == m_answering)
        return;
    m_answering = modal;

    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        m_seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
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
        m_seen.append({dialog->windowTitle(), file});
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
    if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        m_seen.append({dialog->windowTitle(), QString()});
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
}
