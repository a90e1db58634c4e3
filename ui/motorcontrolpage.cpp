#include "motorcontrolpage.h"

#include "canmessagelog.h"
#include "connectionsettings.h"
#include "deferredtexts.h"
#include "flashloader.h"
#include "monotonicclock.h"
#include "telemetrymonitor.h"
#include "telemetryplot.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>

namespace {
constexpr int MinPollIntervalMs = 1;
constexpr int MaxPollIntervalMs = 60000;
constexpr int PollFailureShownMs = 2000;
// How often the page shows what the frames brought: smooth to the eye, and rare enough that
// painting leaves the GUI thread time for a full bus.
constexpr int TextsMs = 40;
// How often at most the log's columns are measured against their texts: a full bus changes a
// text thousands of times a second, a reader needs the fit within moments.
constexpr int FitLogMs = 250;
// The control message's enable field with the drive switched off.
constexpr uint8_t DriveOff = 0;

int comboValue(const QComboBox *box)
{
    return qMax(box->currentIndex(), 0);
}

// The control message's identifier: hexadecimal, and no wider than the message carries. A wider
// one cut to 16 bits would steer another node.
bool pollCanId(const QString &text, uint16_t *id)
{
    int value = 0;
    if (!ConnectionSettings::parseCanId(text, &value) || value < 0 || value > 0xFFFF)
        return false;
    if (id)
        *id = uint16_t(value);
    return true;
}
} // namespace

MotorControlPage::MotorControlPage(FlashLoader &window)
    : WindowPage(window)
{
    const MonotonicClock clock = steadyClock();
    m_clock = clock;
    m_telemetry = std::make_unique<TelemetryMonitor>(clock);
    m_canLog = std::make_unique<CanMessageLog>(clock);
    m_texts = new DeferredTexts(TextsMs, this);
    // The operator asked for this pace: a coarse timer could stray by 5 %.
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &MotorControlPage::sendPoll);
    connect(m_gate, &WorkGate::idle, this, [this] {
        if (m_driveOffOwed)
            sendDriveOff();
    });
    m_fitLog.setSingleShot(true);
    m_fitLog.setInterval(FitLogMs);
    connect(&m_fitLog, &QTimer::timeout, this, [this] {
        m_texts->flush();
        CanMessageLog::growColumnsToContents(ui->tableWidget);
    });
}

void MotorControlPage::formBuilt()
{
    // The telemetry shows what the motor reports: nothing there is for typing into.
    ui->tableWidget_2->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The log is a record of the bus: read and copied, never edited.
    QTableWidget *log = ui->tableWidget;
    CanMessageLog::fitColumns(log);
    log->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto *readOnly = new QTableWidgetItem; // the table's from here on
    readOnly->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    log->setItemPrototype(readOnly);
    log->setSelectionBehavior(QAbstractItemView::SelectRows);
    log->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto *copy = new QAction(tr("Copy"), log);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &MotorControlPage::copyLogRows);
    log->addAction(copy);
    log->setContextMenuPolicy(Qt::ActionsContextMenu);
}

MotorControlPage::~MotorControlPage() = default;

void MotorControlPage::enter()
{
    ui->lineEdit_CANID->setText(ui->lineEdit_motor_CANID->text());
    if (!m_plot) {
        // Beside the telemetry table: the table and the plot share its place in the page.
        auto *pair = new QWidget(ui->action_control_tab);
        auto *layout = new QHBoxLayout(pair);
        layout->setContentsMargins(0, 0, 0, 0);
        QLayout *page = ui->action_control_tab->layout();
        delete page->replaceWidget(ui->tableWidget_2, pair);
        layout->addWidget(ui->tableWidget_2, 1);
        m_plot = new TelemetryPlot(pair);
        m_plot->setObjectName(QStringLiteral("telemetryPlot"));
        layout->addWidget(m_plot, 1);
        pair->show(); // added to a page that may already be shown
        m_plotTick.setInterval(TelemetryPlot::RefreshMs);
        connect(&m_plotTick, &QTimer::timeout, this, [this] { m_plot->refresh(m_clock()); });
    }
    m_plotTick.start();
}

void MotorControlPage::frameReceived(uint16_t id, const QByteArray &data, bool telemetry)
{
    const uint16_t base = TelemetryDecoder::baseId(ui->lineEdit_CANID_2->text());
    const TelemetryDecoder::Texts texts =
        telemetry ? m_telemetry->frame(id, base, data) : TelemetryDecoder::Texts();
    for (const TelemetryDecoder::Cell &cell : texts.cells)
        m_texts->setCell(ui->tableWidget_2, cell.row, cell.column, cell.text);
    QLabel *const labels[] = {ui->lblRPM, ui->lblTorque, ui->lblPower, ui->lblWarning,
                              ui->lblError};
    for (const TelemetryDecoder::LabelText &label : texts.labels)
        m_texts->setLabel(labels[int(label.label)], label.text);
    if (m_plot) {
        for (const TelemetryDecoder::Value &value : texts.values)
            m_plot->addValue(value);
    }

    // The log shows the identifier in full, with its format; the link's signal gives only its low
    // 16 bits. Called from elsewhere, the number is all there is.
    const QCanBusFrame *frame = comm->frameHandedOn();
    const CanMessageLog::Id logId =
        frame ? CanMessageLog::Id(frame->frameId(), frame->hasExtendedFrameFormat())
              : CanMessageLog::Id(id);
    const CanMessageLog::Entry entry = m_canLog->record(logId, data);
    QTableWidget *log = ui->tableWidget;
    if (entry.added) {
        log->insertRow(entry.row);
        m_texts->setCell(log, entry.row, 0, entry.id);
    }
    m_texts->setCell(log, entry.row, 1, entry.data);
    m_texts->setCell(log, entry.row, 2, entry.count);
    m_texts->setCell(log, entry.row, 3, entry.interval);
    if (!m_fitLog.isActive())
        m_fitLog.start();
}

void MotorControlPage::copyLogRows()
{
    QTableWidget *log = ui->tableWidget;
    // The latest texts, not those of the last repaint.
    m_texts->flush();
    QVector<int> rows;
    for (const QModelIndex &index : log->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (const int row : rows) {
        QStringList cells;
        for (int c = 0; c < log->columnCount(); ++c) {
            const QTableWidgetItem *item = log->item(row, c);
            cells << (item ? item->text() : QString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void MotorControlPage::startClicked()
{
    if (m_poll.isActive()) {
        stopPoll();
        return;
    }
    bool ok = false;
    const int interval = ui->lineEdit_interval->text().trimmed().toInt(&ok);
    if (!ok || interval < MinPollIntervalMs || interval > MaxPollIntervalMs) {
        m_window.warn(tr("Wrong interval: give the time between two control messages in "
                         "milliseconds, a whole number from %1 to %2.")
                          .arg(MinPollIntervalMs)
                          .arg(MaxPollIntervalMs));
        return;
    }
    if (!commandFromPage(&m_last)) {
        m_window.warn(tr("Wrong CANID"));
        return;
    }
    // The operator steers the motor again: an earlier drive-off no longer stands.
    m_driveOffOwed = false;
    m_poll.start(interval);
    ui->pushButton_start->setText(QStringLiteral("STOP"));
}

bool MotorControlPage::commandFromPage(Command *command) const
{
    if (!pollCanId(ui->lineEdit_CANID->text(), &command->canId))
        return false;
    command->extended = ui->checkBox_ExtendedFrame->isChecked();
    command->modeSelection = uint8_t(comboValue(ui->comboBox_mode_selection));
    command->value = int16_t(ui->spinBox_control_value->value());
    command->swEnable = uint8_t(comboValue(ui->comboBox_SW_enable));
    command->controlMode = uint8_t(comboValue(ui->comboBox_control_mode));
    command->debugMode = uint8_t(comboValue(ui->comboBox_debug));
    return true;
}

void MotorControlPage::sendPoll()
{
    // Read at every tick: the operator steers the motor while the poll runs.
    Command command;
    if (!commandFromPage(&command)) {
        stopPoll();
        m_window.warn(tr("Wrong CANID"));
        return;
    }
    m_last = command;
    const bool sent =
        comm->SendMotorPoll(command.canId, command.modeSelection, command.value, command.swEnable,
                            command.controlMode, command.debugMode, command.extended);
    if (!sent)
        m_window.statusBar()->showMessage(tr("The control message could not be sent."),
                                          PollFailureShownMs);
}

void MotorControlPage::stopPoll()
{
    ui->pushButton_start->setText(QStringLiteral("START"));
    if (!m_poll.isActive())
        return; // the motor was not being steered: nothing to take back
    // Stopped before the send, so that nothing the send lets run can tick once more after it.
    m_poll.stop();
    // The motor goes on at the last command it got until it is told otherwise.
    sendDriveOff();
}

void MotorControlPage::sendDriveOff()
{
    m_driveOffOwed = false;
    // The modes stay as they were: only the drive is switched off and its value taken to 0.
    const Command &c = m_last;
    bool sent = false;
    {
        WorkGate::Scope work(*m_gate, "drive off");
        if (work) {
            // Waits until the adapter has sent it: Exit and close end the program right after.
            sent = comm->SendMotorPollWritten(c.canId, c.modeSelection, 0, DriveOff, c.controlMode,
                                              c.debugMode, c.extended);
        } else {
            // A workflow holds the link. Waiting for a reply, it keeps the event loop turning
            // and the frame goes out; any other wait refuses it until the workflow has ended.
            sent = comm->SendMotorPoll(c.canId, c.modeSelection, 0, DriveOff, c.controlMode,
                                       c.debugMode, c.extended);
            m_driveOffOwed = !sent;
        }
    }
    if (sent || m_driveOffOwed)
        return;
    qCDebug(lcUi) << "ZEL: the control message that switches the drive off could not be sent";
    m_window.showStatusDetail(
        tr("The motor could not be told to switch its drive off: check the CAN connection."));
}
