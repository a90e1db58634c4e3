#include "busydialog.h"

BusyDialog::BusyDialog(const QString &label, QWidget *parent, bool abortable)
    : QProgressDialog(label, tr("Abort"), 0, 0, parent)
    , m_abortable(abortable)
{
    setWindowModality(Qt::WindowModal);
    setAutoReset(false);
    setAutoClose(false);
    if (!abortable)
        setCancelButton(nullptr);
    // QProgressDialog hides itself on cancel, while the exchange under way still waits. Its own
    // connection is made by signature, so only a disconnect by signature removes it.
    const bool own = disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    Q_ASSERT(own);
    Q_UNUSED(own);
    connect(this, &QProgressDialog::canceled, this, &BusyDialog::abort);
}

void BusyDialog::finish()
{
    m_finished = true;
    hide();
}

void BusyDialog::reject()
{
    if (m_abortable)
        emit canceled();
}

void BusyDialog::abort()
{
    // Closing the dialog at the end also emits canceled(), as does its title bar's close button
    // where there is nothing to abort.
    if (m_finished || !m_abortable)
        return;
    if (!m_aborted) {
        m_aborted = true;
        emit abortRequested();
    }
}
