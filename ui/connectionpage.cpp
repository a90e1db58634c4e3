#include "connectionpage.h"

#include "busydialog.h"
#include "connectionsettings.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QCanBus>
#include <QMessageBox>
#include <QSettings>

namespace {
constexpr uint32_t CoilTestBitRate = 1000000;
} // namespace

ConnectionPage::ConnectionPage(FlashLoader &window)
    : WindowPage(window)
{
    // Enter in the identifier field opens the configuration, as the button does.
    connect(ui->lineEdit_motor_CANID, &QLineEdit::returnPressed, this,
            &ConnectionPage::openConfigurationClicked);
    restoreSettings();
}

void ConnectionPage::rememberSettings()
{
    QSettings &settings = m_window.settingsStore();
    settings.setValue(QStringLiteral("connection/bitrate_index"),
                      ui->comboBox_baud->currentIndex());
    settings.setValue(QStringLiteral("connection/canid"), ui->lineEdit_motor_CANID->text());
    settings.setValue(QStringLiteral("connection/extended"), ui->checkBox_Extended->isChecked());
}

void ConnectionPage::restoreSettings()
{
    const QSettings &settings = m_window.settingsStore();
    const QVariant index = settings.value(QStringLiteral("connection/bitrate_index"));
    if (index.isValid() && index.toInt() >= 0 && index.toInt() < ui->comboBox_baud->count())
        ui->comboBox_baud->setCurrentIndex(index.toInt());
    const QVariant canId = settings.value(QStringLiteral("connection/canid"));
    if (canId.isValid())
        ui->lineEdit_motor_CANID->setText(canId.toString());
    const QVariant extended = settings.value(QStringLiteral("connection/extended"));
    if (extended.isValid())
        ui->checkBox_Extended->setChecked(extended.toBool());
}

bool ConnectionPage::canPluginAvailable()
{
    const QStringList installed = QCanBus::instance()->plugins();
    if (installed.contains(ZelCommunication::canPlugin(), Qt::CaseSensitive))
        return true;
    ui->connection_label->setText(QStringLiteral("QCanBus plugin unavailable"));
    const QString detail = tr("The CAN plugin \"%1\" is not installed. Installed: %2.")
                               .arg(ZelCommunication::canPlugin(),
                                    installed.isEmpty() ? tr("none") : installed.join(", "));
    ui->connection_label->setToolTip(detail);
    m_window.showStatusDetail(detail);
    return false;
}

bool ConnectionPage::reopenLink(uint32_t bitRate, bool releaseFirst)
{
    // The link moves away from the rate where this run left the motor in its bootloader, so that
    // motor would stay there until it is power-cycled.
    if ((releaseFirst || bitRate != m_window.bootBitRate()) && !m_window.releaseMotorLocked())
        return false;
    // Closing first makes a newly chosen bit rate take effect.
    comm->CloseZelMotor();
    if (comm->OpenZelMotor(bitRate))
        return true;
    if (!comm->cancelled())
        m_window.warn(
            tr("Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any "
               "programs already using it and then try again."),
            tr("%1 %2 at %3 kbit/s: %4")
                .arg(ZelCommunication::canPlugin(), ZelCommunication::canInterface())
                .arg(bitRate / 1000)
                .arg(comm->openError()));
    return false;
}

void ConnectionPage::openConfigurationClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Configuration");
        if (!work || !canPluginAvailable())
            return;
        const uint32_t bitRate =
            ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex());
        if (!ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), nullptr)) {
            m_window.warn(tr("Wrong CANID"));
            return;
        }
        opened = reopenLink(bitRate);
    }
    if (opened)
        rememberSettings();
    // After the workflow has ended: the page it leads to starts one of its own.
    if (opened)
        emit m_window.deviceConnectionOpened_boot();
}

void ConnectionPage::openControlClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Control");
        if (!work || !canPluginAvailable())
            return;
        // Motor control talks to the motor's application: a motor left in its bootloader is
        // sent back to it first. No boot-mode request follows.
        opened = reopenLink(ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex()),
                            true);
    }
    if (opened)
        emit m_window.deviceConnectionOpened_control();
}

void ConnectionPage::openCoilTestClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Coil Test");
        if (!work || !canPluginAvailable())
            return;
        // The coil test wants the motor's own firmware running, whatever the rate.
        opened = reopenLink(CoilTestBitRate, true);
    }
    if (opened)
        emit m_window.deviceConnectionOpened_coil_test();
}

void ConnectionPage::autoDetectClicked()
{
    WorkGate::Scope work(*m_gate, "auto-detect");
    if (!work)
        return;
    // A motor left in its bootloader does not announce itself.
    if (!m_window.releaseMotorLocked())
        return;
    bool found = false;
    {
        // Up to three listening windows: the window stays painted, and nothing else starts.
        BusyDialog progress(tr("Detecting connection parameters ..."), &m_window);
        connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
        progress.show();
        found = comm->AutoDetect();
        progress.finish();
    }
    if (!found) {
        if (!comm->cancelled())
            m_window.warn(tr("Failed to auto detect"), comm->autoDetectReport());
        return;
    }
    if (comm->detectedInBootloader()) {
        // A bootloader tells its rate by answering, but not the motor's CAN id: the field keeps
        // what the operator set.
        const int index = ConnectionSettings::indexForDetectedBitRate(comm->detected_baudrate);
        if (index >= 0)
            ui->comboBox_baud->setCurrentIndex(index);
        const QString text = tr("The motor waits in its bootloader at %1 kbit/s.")
                                 .arg(comm->detected_baudrate / 1000);
        m_window.showStatusDetail(text);
        QMessageBox box(QMessageBox::Information, tr("Detect connection parameters"), text,
                        QMessageBox::Ok, &m_window);
        box.setInformativeText(
            tr("A bootloader does not announce itself, so it was asked for its version at each "
               "bit rate. The bit rate is selected; the CAN id stays as it was. Open "
               "Configuration to flash the motor."));
        box.exec();
        return;
    }
    const QString id = ConnectionSettings::detectedIdText(comm->detected_rx);
    qCDebug(lcUi) << id;
    ui->lineEdit_motor_CANID->setText(id);
    const int index = ConnectionSettings::indexForDetectedBitRate(comm->detected_baudrate);
    if (index < 0) {
        m_window.warn(tr("Detection error"));
        return;
    }
    ui->comboBox_baud->setCurrentIndex(index);
}
