/*
 * Shows the CAN frames kept by a CanTrace in a dock beside the window's pages. The trace is
 * attached to the window's link as the dock is built, so frames are recorded whether or not the
 * dock is visible. A TraceModel shows the trace through the pause, identifier and direction
 * filters. A timer refreshes the table only while the dock is shown. Copy and "Save as..." take
 * the rows or the whole trace out of it.
 */
#include "tracedock.h"

#include "cantrace.h"
#include "flashloader.h"
#include "tracemodel.h"
#include "tracewriter.h"
#include "zelcommunication.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Marks the identifier field while its text does not parse; an empty style sheet removes it again.
const QString InvalidLook = QStringLiteral("background-color: red; color: black;");
} // namespace

TraceDock::TraceDock(FlashLoader &window)
    : QDockWidget(tr("CAN trace"), &window)
    , m_window(window)
    , m_trace(std::make_unique<CanTrace>())
{
    // QMainWindow tells dock widgets apart by their object name when it saves and restores its
    // state.
    setObjectName(QStringLiteral("traceDock"));
    // Recording does not wait for the view: every frame from the first connection on is kept.
    window.link()->setTrace(m_trace.get());
    // The model reads the trace the dock owns; being the dock's child, it is deleted with it.
    m_model = new TraceModel(*m_trace, this);

    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    auto *bar = new QHBoxLayout;
    m_pause = new QPushButton(tr("Pause"), content);
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Stop the table here; recording goes on"));
    m_clear = new QPushButton(tr("Clear"), content);
    m_clear->setToolTip(tr("Forget every frame recorded so far"));
    m_save = new QPushButton(tr("Save as..."), content);
    m_save->setToolTip(tr("Save every frame recorded as a candump log (.log), a PEAK trace (.trc) "
                          "or CSV (.csv)"));
    m_idFilter = new QLineEdit(content);
    m_idFilter->setPlaceholderText(tr("all identifiers"));
    m_idFilter->setToolTip(tr("Only these identifiers, hexadecimal, separated by commas or blanks "
                              "(101, 1FFFFFFF)"));
    m_direction = new QComboBox(content);
    m_direction->addItems({tr("Rx and Tx"), tr("Rx"), tr("Tx")});
    m_count = new QLabel(content);
    bar->addWidget(m_pause);
    bar->addWidget(m_clear);
    bar->addWidget(m_save);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(tr("ID:"), content));
    bar->addWidget(m_idFilter, 1);
    bar->addWidget(new QLabel(tr("Direction:"), content));
    bar->addWidget(m_direction);
    bar->addSpacing(12);
    bar->addWidget(m_count);
    layout->addLayout(bar);

    m_view = new QTableView(content);
    m_view->setModel(m_model);
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setWordWrap(false);
    // A million rows: every row as high as the font, none measured, no row numbers.
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows as high as the font plus 4 pixels: a 13-pixel font gives 17-pixel rows, so no row
    // has to be measured.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    // Columns sized once for their widest text, not measured against the rows.
    const QFontMetrics metrics(m_view->font());
    // One sample text for each column before the data column; the loop reads widest[c] for every c
    // below TraceModel::DataColumn, so there must be that many entries. Each width is the text's
    // advance plus 16 pixels.
    const char *widest[] = {"00000.000000", "Tx", "0x1fffffff", "protocol violation", "DLC"};
    for (int c = 0; c < TraceModel::DataColumn; ++c)
        m_view->setColumnWidth(c, metrics.horizontalAdvance(QLatin1String(widest[c])) + 16);
    // The data column takes whatever width is left.
    m_view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_view, 1);
    setWidget(content);

    auto *copy = new QAction(tr("Copy"), m_view);
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies rows only while the table has focus, so other widgets in the window keep their
    // own Copy.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &TraceDock::copyRows);
    m_view->addAction(copy);
    // Right-clicking the table offers the Copy action.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_model->setPaused(paused);
        refresh();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_trace->clear();
        refresh();
    });
    connect(m_save, &QPushButton::clicked, this, &TraceDock::saveAs);
    connect(m_idFilter, &QLineEdit::textChanged, this, &TraceDock::applyIdFilter);
    connect(m_direction, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                // The combo box reports -1 when it is emptied; the clamp turns that into 0, "Rx
                // and Tx".
                m_model->setDirectionFilter(TraceModel::Direction(qBound(0, index, 2)));
                refresh();
            });
    // Runs only while the dock is visible: showEvent starts it and hideEvent stops it.
    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &TraceDock::refresh);

    // Its own window at first, beside the pages rather than squeezing them; it docks where the
    // engineer drags it.
    window.addDockWidget(Qt::BottomDockWidgetArea, this);
    // Starts as a hidden floating window; the toggle action shows it.
    setFloating(true);
    resize(760, 420);
    hide();
    QAction *toggle = toggleViewAction();
    toggle->setText(tr("CAN trace"));
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    toggle->setToolTip(tr("Every frame sent and received (Ctrl+T)"));
    // Added to the window so that Ctrl+T also works while the dock is hidden.
    window.addAction(toggle);
    m_showButton = new QToolButton(&window);
    m_showButton->setObjectName(QStringLiteral("traceButton"));
    m_showButton->setDefaultAction(toggle);
    // A permanent widget sits at the right of the status bar, where temporary messages do not
    // cover it.
    window.statusBar()->addPermanentWidget(m_showButton);
    // Fills in the count label before the dock is first shown.
    updateCount();
}

// The link is gone by now (the window deletes it first) and must not be touched.
TraceDock::~TraceDock() = default;

void TraceDock::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    // Catches up on the frames recorded while the dock was hidden, before the timer takes over.
    refresh();
    m_refresh.start();
}

void TraceDock::hideEvent(QHideEvent *event)
{
    QDockWidget::hideEvent(event);
    m_refresh.stop();
}

void TraceDock::refresh()
{
    // Following the newest frames only while the engineer has not scrolled away from them.
    const QScrollBar *scroll = m_view->verticalScrollBar();
    // Checked before the model refreshes: new rows raise the maximum, so a scroll bar at 500 of
    // 500 would read 500 of 520 afterwards and stop following.
    const bool following = scroll->value() == scroll->maximum();
    m_model->refresh();
    if (following && !m_model->paused())
        m_view->scrollToBottom();
    updateCount();
}

void TraceDock::updateCount()
{
    // Rows left after the filters against frames kept in the trace, for example "120 of 5000
    // frames".
    QString text = tr("%1 of %2 frames").arg(m_model->rowCount()).arg(m_trace->size());
    if (m_trace->dropped() > 0)
        text += tr(", %1 older ones dropped").arg(m_trace->dropped());
    m_count->setText(text);
}

void TraceDock::applyIdFilter()
{
    QVector<quint32> ids;
    // Text that does not parse keeps the previous filter until it reads as identifiers.
    if (!TraceModel::parseIdFilter(m_idFilter->text(), &ids)) {
        // Half-typed text keeps the filter before it until it reads as identifiers.
        m_idFilter->setStyleSheet(InvalidLook);
        return;
    }
    m_idFilter->setStyleSheet(QString());
    m_model->setIdFilter(ids);
    refresh();
}

void TraceDock::copyRows()
{
    QVector<int> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedIndexes())
        rows.append(index.row());
    // selectedIndexes has one entry per cell, so two selected rows of six columns give twelve
    // entries; sorting and dropping duplicates leaves each row once, in table order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const QString text = m_model->rowsText(rows);
    // With nothing to copy, the clipboard keeps what it held.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TraceDock::saveAs()
{
    QFileDialog dialog(this, tr("Save the CAN trace"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(TraceWriter::fileDialogFilters());
    dialog.setDefaultSuffix(QStringLiteral("log"));
    // The format follows the suffix: the filter chosen gives a name without one its own.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        // For a filter such as "PEAK trace (*.trc)", the three characters after "*." give the
        // suffix "trc".
        const int star = filter.indexOf(QLatin1String("*."));
        if (star >= 0)
            dialog.setDefaultSuffix(filter.mid(star + 2, 3));
    });
    // A cancelled dialog writes nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    QString error;
    // Writes the whole trace, whatever the table is filtered to or paused at.
    if (!TraceWriter::save(path, *m_trace, &error)) {
        QMessageBox::warning(this, tr("CAN trace"),
                             tr("The trace could not be saved to %1: %2.").arg(path, error));
        return;
    }
    m_window.showStatusDetail(
        tr("%1 frames of the CAN trace saved to %2").arg(m_trace->size()).arg(path));
}
