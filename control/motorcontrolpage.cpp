// The motor-control page: the decoded telemetry and the CAN message log, filled from every frame
// the link hands on, and the motor's control message sent at the operator's interval.
#include "canmessagelog.h"
#include "connectionsettings.h"
#include "deferredtexts.h"
#include "flashloader.h"
#include "telemetrymonitor.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"

#include <QStatusBar>
#include <QTableWidget>

namespace {
constexpr uint16_t CoilTraceFirstId = 0x41;
constexpr uint16_t CoilTraceLastId = 0x44;
constexpr int MinPollIntervalMs = 1;
constexpr int MaxPollIntervalMs = 60000;
constexpr int PollFailureShownMs = 2000;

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

void FlashLoader::on_canResponse(uint16_t CANID, QByteArray &data)
{
    if (CANID >= CoilTraceFirstId && CANID <= CoilTraceLastId) {
        HandleMotorCoil(CANID - 0x40, data);
        return;
    }

    const uint16_t base = TelemetryDecoder::baseId(ui->lineEdit_CANID_2->text());
    const TelemetryDecoder::Texts texts = m_telemetry->frame(CANID, base, data);
    for (const TelemetryDecoder::Cell &cell : texts.cells)
        m_pageTexts->setCell(ui->tableWidget_2, cell.row, cell.column, cell.text);
    QLabel *const labels[] = {ui->lblRPM, ui->lblTorque, ui->lblPower, ui->lblWarning,
                              ui->lblError};
    for (const TelemetryDecoder::LabelText &label : texts.labels)
        m_pageTexts->setLabel(labels[int(label.label)], label.text);

    const CanMessageLog::Entry entry = m_canLog->record(CANID, data);
    QTableWidget *log = ui->tableWidget;
    if (entry.added) {
        log->insertRow(entry.row);
        log->setItem(entry.row, 0, new QTableWidgetItem(entry.id));
    }
    m_pageTexts->setCell(log, entry.row, 1, entry.data);
    m_pageTexts->setCell(log, entry.row, 2, entry.count);
    m_pageTexts->setCell(log, entry.row, 3, entry.interval);
}

void FlashLoader::on_pushButton_start_clicked()
{
    if (timer_poll.isActive()) {
        stopMotorPoll();
        return;
    }
    bool ok = false;
    const int interval = ui->lineEdit_interval->text().trimmed().toInt(&ok);
    if (!ok || interval < MinPollIntervalMs || interval > MaxPollIntervalMs) {
        warn(tr("Wrong interval: give the time between two control messages in milliseconds, a "
                "whole number from %1 to %2.")
                 .arg(MinPollIntervalMs)
                 .arg(MaxPollIntervalMs));
        return;
    }
    if (!pollCanId(ui->lineEdit_CANID->text(), nullptr)) {
        warn(tr("Wrong CANID"));
        return;
    }
    // The operator asked for this pace: a coarse timer could stray by 5 %.
    timer_poll.setTimerType(Qt::PreciseTimer);
    connect(&timer_poll, &QTimer::timeout, this, &FlashLoader::sendMotorPoll, Qt::UniqueConnection);
    timer_poll.start(interval);
    ui->pushButton_start->setText(QStringLiteral("STOP"));
}

void FlashLoader::sendMotorPoll()
{
    // Read at every tick: the operator steers the motor while the poll runs.
    uint16_t canId = 0;
    if (!pollCanId(ui->lineEdit_CANID->text(), &canId)) {
        stopMotorPoll();
        warn(tr("Wrong CANID"));
        return;
    }
    const bool sent = comm->SendMotorPoll(
        canId, uint8_t(comboValue(ui->comboBox_mode_selection)),
        int16_t(ui->spinBox_control_value->value()), uint8_t(comboValue(ui->comboBox_SW_enable)),
        uint8_t(comboValue(ui->comboBox_control_mode)), uint8_t(comboValue(ui->comboBox_debug)),
        ui->checkBox_ExtendedFrame->isChecked());
    if (!sent)
        statusBar()->showMessage(tr("The control message could not be sent."), PollFailureShownMs);
}

void FlashLoader::stopMotorPoll()
{
    timer_poll.stop();
    disconnect(&timer_poll, &QTimer::timeout, nullptr, nullptr);
    ui->pushButton_start->setText(QStringLiteral("START"));
}
