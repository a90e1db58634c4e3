#pragma once

#include <QProgressDialog>

// The window-modal busy indicator of a run of exchanges, with "Abort" unless the work offers
// none. Abort asks the work to stop (abortRequested) instead of hiding the dialog: it stays up,
// and keeps the window from being clicked, until its owner calls finish() once the work has
// really ended. It never hides itself when its value reaches the maximum either.
class BusyDialog : public QProgressDialog
{
    Q_OBJECT
public:
    BusyDialog(const QString &label, QWidget *parent, bool abortable = true);

    bool aborted() const { return m_aborted; }
    // The work has ended: hide without counting as an abort.
    void finish();

signals:
    void abortRequested();

protected:
    // Escape and the title bar's close button abort like the button does.
    void reject() override;

private:
    void abort();

    bool m_abortable;
    bool m_aborted = false;
    bool m_finished = false;
};
