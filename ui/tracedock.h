#pragma once

#include <QDockWidget>
#include <QTimer>

#include <memory>

class CanTrace;
class FlashLoader;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;
class TraceModel;

// The CAN trace view, a dock of the window reachable from every page (the status bar's "CAN trace"
// button, Ctrl+T): every frame the link sends and receives, which the dock's ring records from the
// first connection on, shown or not. The table follows the ring on a timer while it is shown;
// pause, clear, filter by identifier and direction, copy rows, save as candump log, PEAK .trc or
// CSV.
class TraceDock : public QDockWidget
{
    Q_OBJECT
public:
    // How often the table takes the frames that came: a full bus brings hundreds between two.
    static constexpr int RefreshMs = 100;

    explicit TraceDock(FlashLoader &window);
    ~TraceDock() override;

    CanTrace *trace() const { return m_trace.get(); }
    TraceModel *model() const { return m_model; }
    QTableView *view() const { return m_view; }
    QTimer *refreshTimer() { return &m_refresh; }
    QToolButton *showButton() const { return m_showButton; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *saveButton() const { return m_save; }
    QLineEdit *idFilter() const { return m_idFilter; }
    QComboBox *directionFilter() const { return m_direction; }

    // Copies the rows that hold a selected cell (Ctrl+C, the table's menu).
    void copyRows();
    // Asks for a file and saves the whole ring in the format of its suffix.
    void saveAs();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void applyIdFilter();
    void updateCount();

    FlashLoader &m_window;
    std::unique_ptr<CanTrace> m_trace;
    TraceModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QLineEdit *m_idFilter = nullptr;
    QComboBox *m_direction = nullptr;
    QLabel *m_count = nullptr;
    QToolButton *m_showButton = nullptr;
    QTimer m_refresh;
};
