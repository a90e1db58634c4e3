#pragma once

#include <QDialog>

class FlashLoader;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

// The unit records as a table in a window of their own, reachable from every page (the status
// bar's "Unit records" button, Ctrl+H): the newest records, or the records of one unit by its
// serial number. Read from the database each time it is shown or asked to.
class HistoryView : public QDialog
{
    Q_OBJECT
public:
    // How many records the table shows at most.
    static constexpr int Shown = 200;

    explicit HistoryView(FlashLoader &window);

    QToolButton *showButton() const { return m_showButton; }
    QLineEdit *serialFilter() const { return m_serial; }
    QTableWidget *table() const { return m_table; }
    QLabel *sourceLabel() const { return m_source; }
    // Reads the records again, with the filter as it stands.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    FlashLoader &m_window;
    QLineEdit *m_serial = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_source = nullptr;
    QTableWidget *m_table = nullptr;
    QToolButton *m_showButton = nullptr;
};
