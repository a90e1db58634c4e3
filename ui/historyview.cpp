/*
 * Shows the window's unit records in a dialog of its own. The constructor lays out a serial
 * filter, a label naming the source and a 13-column table. It also gives the main window a Ctrl+H
 * action and a status-bar button that open the dialog. reload() does the work: it runs each time
 * the dialog is shown, on Refresh, on Enter in the filter and when the filter is emptied. It
 * queries the window's RecordStore for at most Shown records and fills one row per record, using
 * change() for the before and after versions.
 */
#include "historyview.h"

#include "flashloader.h"
#include "recordstore.h"
#include "windowrecords.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives before alone when after is empty or the same, else both with an arrow. For example ("1.2",
// "1.3") gives "1.2 -> 1.3", ("", "1.3") gives "(none) -> 1.3", and ("1.2", "") stays "1.2".
QString change(const QString &before, const QString &after)
{
    if (after.isEmpty() || after == before)
        return before;
    return QStringLiteral("%1 -> %2")
        .arg(before.isEmpty() ? QStringLiteral("(none)") : before, after);
}

} // namespace

HistoryView::HistoryView(FlashLoader &window)
    : QDialog(&window)
    , m_window(window)
{
    setObjectName(QStringLiteral("historyView"));
    setWindowTitle(tr("Unit records"));
    auto *layout = new QVBoxLayout(this);
    auto *filterRow = new QHBoxLayout;
    auto *label = new QLabel(tr("Serial number:"), this);
    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("historySerialFilter"));
    m_serial->setPlaceholderText(tr("every unit"));
    label->setBuddy(m_serial);
    m_refresh = new QPushButton(tr("Refresh"), this);
    filterRow->addWidget(label);
    filterRow->addWidget(m_serial, 1);
    filterRow->addWidget(m_refresh);
    layout->addLayout(filterRow);
    m_source = new QLabel(this);
    m_source->setObjectName(QStringLiteral("historySource"));
    m_source->setWordWrap(true);
    m_source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_source);
    // The column count, the header labels and the cells list built in reload() go in the same
    // order. Column 8, "File", is the one that gets the full-path tooltip.
    m_table = new QTableWidget(0, 13, this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setHorizontalHeaderLabels({tr("Started (UTC)"), tr("Station"), tr("Front end"),
                                        tr("Operator"), tr("Job"), tr("Serial"), tr("Result"),
                                        tr("Reason"), tr("File"), tr("Application"),
                                        tr("Production info"), tr("Bootloader"), tr("Detail")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    resize(1000, 420);

    connect(m_refresh, &QPushButton::clicked, this, &HistoryView::reload);
    connect(m_serial, &QLineEdit::returnPressed, this, &HistoryView::reload);
    // Emptied: every unit again.
    connect(m_serial, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            reload();
    });

    // The action belongs to the main window and is added to it, so Ctrl+H works on whichever page
    // is showing, not only while the dialog has focus.
    auto *open = new QAction(tr("Unit records"), &window);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    open->setToolTip(tr("The jobs done on motors: firmware, parameters, production info and "
                        "secure commands (Ctrl+H)"));
    // Raising and activating also bring an already open dialog to the front instead of leaving it
    // behind the main window.
    connect(open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
    });
    window.addAction(open);
    m_showButton = new QToolButton(&window);
    m_showButton->setObjectName(QStringLiteral("historyButton"));
    m_showButton->setDefaultAction(open);
    window.statusBar()->addPermanentWidget(m_showButton);
}

void HistoryView::showEvent(QShowEvent *event)
{
    // Reloading on every show makes jobs finished since the last look appear without pressing
    // Refresh.
    QDialog::showEvent(event);
    reload();
}

void HistoryView::reload()
{
    RecordStore::Query query;
    query.limit = Shown;
    // A blank filter leaves query.serial unset, so the query returns the newest records of every
    // unit.
    const QString typed = m_serial->text().trimmed();
    if (!typed.isEmpty()) {
        query.serial = UnitRecords::parseSerial(typed);
        // Text that does not parse as a serial empties the table and says why, rather than falling
        // back to every unit.
        if (!query.serial) {
            m_source->setText(tr("\"%1\" is not a serial number (42 or S00000042).").arg(typed));
            m_table->setRowCount(0);
            return;
        }
    }
    RecordStore &store = m_window.records()->store();
    const auto records = store.history(query);
    // A failed read shows the store's error and clears rows left over from an earlier reload.
    if (!records) {
        m_source->setText(tr("The records cannot be read: %1").arg(store.error()));
        m_table->setRowCount(0);
        return;
    }
    const QString count =
        records->size() == 1 ? tr("1 record") : tr("%1 records").arg(records->size());
    // With a filter the label names the unit, for example "3 records of unit 42 in" plus the store
    // location; without one it says these are the newest.
    m_source->setText(
        query.serial ? tr("%1 of unit %2 in %3").arg(count).arg(*query.serial).arg(store.location())
                     : tr("The newest: %1 in %2").arg(count, store.location()));
    // Resizing to the result's size drops surplus old rows, and every remaining cell is replaced
    // with a new item below.
    m_table->setRowCount(records->size());
    for (int row = 0; row < records->size(); ++row) {
        const UnitRecord &r = records->at(row);
        const QStringList cells{
            r.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            r.station,
            r.frontEnd,
            UnitRecord::operatorModeName(r.admin),
            UnitRecord::jobName(r.job),
            r.serial ? QString::number(*r.serial) : QString(),
            UnitRecord::resultName(r.result),
            r.reason,
            QFileInfo(r.fileName).fileName(),
            change(r.before.application, r.after.application),
            change(r.before.productionInfo, r.after.productionInfo),
            change(r.before.bootloader, r.after.bootloader),
            r.detail,
        };
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // The whole file name and its hash where the column shows the name alone.
            if (column == 8 && !r.fileName.isEmpty())
                item->setToolTip(QStringLiteral("%1\nSHA-256 %2").arg(r.fileName, r.fileSha256));
            m_table->setItem(row, column, item);
        }
    }
    // Runs after all rows are set, so each column is measured once against its final texts.
    m_table->resizeColumnsToContents();
}
