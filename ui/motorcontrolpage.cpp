#include "motorcontrolpage.h"

#include "canmessagelog.h"
#include "connectionsettings.h"
#include "deferredtexts.h"
#include "flashloader.h"
#include "monotonicclock.h"
#include "telemetrymonitor.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"

#include <QStatusBar>
#include <QTableWidget>

namespace {
constexpr int MinPollIntervalMs = 1;
constexpr int MaxPollIntervalMs = 60000;
constexpr int PollFailureShownMs = 2000;
// How often the page shows what the frames brought: smooth to the eye, and rare enough that
// painting leaves the GUI thread time for a full bus.
constexpr int TextsMs = 40;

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
    m_telemetry = std::make_unique<TelemetryMonitor>(clock);
    m_canLog = std::make_unique<CanMessageLog>(clock);
    m_texts = new DeferredTexts(TextsMs, this);
    CanMessageLog::fitColumns(ui->tableWidget);
    // The operator asked for this pace: a coarse timer could stray by 5 %.
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &MotorControlPage::sendPoll);
}

MotorControlPage::~MotorControlPage() = default;

void MotorControlPage::enter()
{
    ui->lineEdit_CANID->setText(ui->lineEdit_motor_CANID->text());
}

void MotorControlPage::frameReceived(uint16_t id, const QByteArray &data)
{
    const uint16_t base = TelemetryDecoder::baseId(ui->lineEdit_CANID_2->text());
    const TelemetryDecoder::Texts texts = m_telemetry->frame(id, base, data);
    for (const TelemetryDecoder::Cell &cell : texts.cells)
        m_texts->setCell(ui->tableWidget_2, cell.row, cell.column, cell.text);
    QLabel *const labels[] = {ui->lblRPM, ui->lblTorque, ui->lblPower, ui->lblWarning,
                              ui->lblError};
    for (const TelemetryDecoder::LabelText &label : texts.labels)
        m_texts->setLabel(labels[int(label.label)], label.text);

    const CanMessageLog::Entry entry = m_canLog->record(id, data);
    QTableWidget *log = ui->tableWidget;
    if (entry.added) {
        log->insertRow(entry.row);
        log->setItem(entry.row, 0, new QTableWidgetItem(entry.id));
    }
    m_texts->setCell(log, entry.row, 1, entry.data);
    m_texts->setCell(log, entry.row, 2, entry.count);
    m_texts->setCell(log, entry.row, 3, entry.interval);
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
    if (!pollCanId(ui->lineEdit_CANID->text(), nullptr)) {
        m_window.warn(tr("Wrong CANID"));
        return;
    }
    m_poll.start(interval);
    ui->pushButton_start->setText(QStringLiteral("STOP"));
}

void MotorControlPage::sendPoll()
{
    // Read at every tick: the operator steers the motor while the poll runs.
    uint16_t canId = 0;
    if (!pollCanId(ui->lineEdit_CANID->text(), &canId)) {
        stopPoll();
        m_window.warn(tr("Wrong CANID"));
        return;
    }
    const bool sent = comm->SendMotorPoll(
        canId, uint8_t(comboValue(ui->comboBox_mode_selection)),
        int16_t(ui->spinBox_control_value->value()), uint8_t(comboValue(ui->comboBox_SW_enable)),
        uint8_t(comboValue(ui->comboBox_control_mode)), uint8_t(comboValue(ui->comboBox_debug)),
        ui->checkBox_ExtendedFrame->isChecked());
    if (!sent)
        m_window.statusBar()->showMessage(tr("The control message could not be sent."),
                                          PollFailureShownMs);
}

void MotorControlPage::stopPoll()
{
    m_poll.stop();
    ui->pushButton_start->setText(QStringLiteral("START"));
}
