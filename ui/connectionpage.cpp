// The connection page and the action page's refresh: opening the link and identifying the motor.
#include "busydialog.h"
#include "connectionsettings.h"
#include "flashloader.h"
#include "motoridentity.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QCanBus>
#include <QMessageBox>

namespace {
constexpr uint32_t CoilTestBitRate = 1000000;
} // namespace

Q_LOGGING_CATEGORY(lcUi, "zel.ui")

void FlashLoader::warn(const QString &text, const QString &detail)
{
    if (detail.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // The cause, where it is known, under the message the operator knows.
    showStatusDetail(detail);
    QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, this);
    box.setInformativeText(detail);
    box.exec();
}

bool FlashLoader::canPluginAvailable()
{
    const QStringList installed = QCanBus::instance()->plugins();
    if (installed.contains(ZelCommunication::canPlugin(), Qt::CaseSensitive))
        return true;
    ui->connection_label->setText(QStringLiteral("QCanBus plugin unavailable"));
    const QString detail = tr("The CAN plugin \"%1\" is not installed. Installed: %2.")
                               .arg(ZelCommunication::canPlugin(),
                                    installed.isEmpty() ? tr("none") : installed.join(", "));
    ui->connection_label->setToolTip(detail);
    showStatusDetail(detail);
    return false;
}

bool FlashLoader::reopenLink(uint32_t bitRate, bool releaseFirst)
{
    // The link moves away from the rate where this run left the motor in its bootloader, so that
    // motor would stay there until it is power-cycled.
    if ((releaseFirst || bitRate != m_bootBitRate) && !releaseMotorLocked())
        return false;
    // Closing first makes a newly chosen bit rate take effect.
    comm->CloseZelMotor();
    if (comm->OpenZelMotor(bitRate))
        return true;
    if (!comm->cancelled())
        warn(tr("Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any "
                "programs already using it and then try again."),
             tr("%1 %2 at %3 kbit/s: %4")
                 .arg(ZelCommunication::canPlugin(), ZelCommunication::canInterface())
                 .arg(bitRate / 1000)
                 .arg(comm->openError()));
    return false;
}

void FlashLoader::on_pushButton_openConfiguration_clicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Configuration");
        if (!work || !canPluginAvailable())
            return;
        const uint32_t bitRate =
            ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex());
        if (!ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), nullptr)) {
            warn(tr("Wrong CANID"));
            return;
        }
        opened = reopenLink(bitRate);
    }
    if (opened)
        rememberConnectionSettings();
    // After the workflow has ended: the page it leads to starts one of its own.
    if (opened)
        emit deviceConnectionOpened_boot();
}

void FlashLoader::on_pushButton_openControl_clicked()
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
        emit deviceConnectionOpened_control();
}

void FlashLoader::on_pushButton_open_coil_test_clicked()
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
        emit deviceConnectionOpened_coil_test();
}

void FlashLoader::on_pushButton_autoDetect_clicked()
{
    WorkGate::Scope work(*m_gate, "auto-detect");
    if (!work)
        return;
    // A motor left in its bootloader does not announce itself.
    if (!releaseMotorLocked())
        return;
    bool found = false;
    {
        // Up to three listening windows: the window stays painted, and nothing else starts.
        BusyDialog progress(tr("Detecting connection parameters ..."), this);
        connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
        progress.show();
        found = comm->AutoDetect();
        progress.finish();
    }
    if (!found) {
        if (!comm->cancelled())
            warn(tr("Failed to auto detect"), comm->autoDetectReport());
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
        showStatusDetail(text);
        QMessageBox box(QMessageBox::Information, tr("Detect connection parameters"), text,
                        QMessageBox::Ok, this);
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
        warn(tr("Detection error"));
        return;
    }
    ui->comboBox_baud->setCurrentIndex(index);
}

void FlashLoader::on_refresh_btn_clicked()
{
    WorkGate::Scope work(*m_gate, "refresh");
    if (!work)
        return;

    ui->button_motorcontrol->setEnabled(true);
    ui->button_flashing->setEnabled(false);
    ui->button_parameters->setEnabled(AreLockedFeaturesEnabled());
    ui->lineEditBootVersion->setText(QString());
    ui->lineEditAppVersion->setText(QString());
    ui->lineEditProductionInfo->setText(QString());

    BusyDialog progress(tr("Communicating with motor"), this);
    connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
    progress.show();

    comm->setExtendedFrame(ui->checkBox_Extended->isChecked());

    // What was known before: a refresh cut short (Abort, a lost adapter) leaves the page so,
    // since it learnt nothing about the motor.
    const bool wasInBootloader = boot_comm_sent;
    int canId = 0;
    if (ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), &canId)) {
        // Once the request is out the motor may be in its bootloader, whatever follows (an
        // Abort, a lost adapter): leaving then releases it.
        m_bootBitRate = comm->bitRate();
        boot_comm_sent = true;
        MotorIdentity::enterBootloader(*comm, uint16_t(canId & 0xFFFF),
                                       ui->checkBox_Extended->isChecked());
    }

    // Abort, Exit, a close or a lost adapter stops the refresh where it is; the fields not read
    // say so. None of them tells anything about the motor.
    bool stopped = false;
    bool interrupted = false;
    bool adapterLost = false;
    bool noApplication = false;
    bool answered = false;
    const auto read = [&](auto op, QLineEdit *field, bool lostMotorOnFailure) {
        QString s;
        const MotorIdentity::Read outcome = op(*comm, s);
        if (outcome == MotorIdentity::Read::Ok) {
            answered = true;
            return field->setText(s);
        }
        if (outcome == MotorIdentity::Read::NoApplication) {
            // An answer: the bootloader waits for firmware.
            answered = noApplication = true;
            field->setText(tr("No application on the motor"));
            return;
        }
        if (outcome == MotorIdentity::Read::Interrupted) {
            interrupted = stopped = true;
            field->setText(QStringLiteral("N/A - Aborted"));
            return;
        }
        field->setText(QStringLiteral("N/A - Communication Error"));
        if (comm->lastOutcome() == ZelCommunication::Outcome::AdapterLost) {
            adapterLost = stopped = true;
            return;
        }
        if (lostMotorOnFailure) {
            boot_comm_sent = false;
            stopped = true;
        }
    };
    if (boot_comm_sent) {
        read(MotorIdentity::readApplicationVersion, ui->lineEditAppVersion, true);
        if (!stopped)
            read(MotorIdentity::readBootloaderVersion, ui->lineEditBootVersion, true);
        if (!stopped && ui->lineEditProductionInfo->isVisible()) {
            read(MotorIdentity::readProductionInfo, ui->lineEditProductionInfo, false);
            if (!interrupted && ui->lineEditProductionInfo->text().isEmpty())
                ui->lineEditProductionInfo->setText(QStringLiteral("No production info set!"));
        }
    }
    const bool cutShort = interrupted || adapterLost;
    if (!cutShort)
        m_noApplication = noApplication && boot_comm_sent;
    const bool inBootloader = cutShort ? wasInBootloader || answered : boot_comm_sent;

    if (interrupted) {
        // Not a communication error: nothing is known about the motor beyond what was read.
        showStatusDetail(
            tr("Refresh aborted: not every version was read. Press Refresh to read them."));
    } else if (adapterLost) {
        warn(tr("Communication Error! Please check cables and power!"),
             tr("%1. Reconnect the CAN adapter, then go Back and press Open Configuration.")
                 .arg(comm->failureReason()));
    } else if (!boot_comm_sent) {
        if (AreLockedFeaturesEnabled()) {
            ui->labelApp->hide();
            ui->lineEditAppVersion->setText(
                QStringLiteral(" !! ADMIN MODE - COMMUNICATION OFFLINE !! "));
            ui->lineEditAppVersion->setStyleSheet(
                QStringLiteral("color: red;  background-color: white"));
            ui->lineEditAppVersion->setAlignment(Qt::AlignCenter);
            AdminMode_CommunicationOffline = true;
            ui->button_flashing->hide();
            ui->groupProduction->hide();
            ui->button_production->hide();
            ui->button_motorcontrol->hide();
            ui->labelBoot->hide();
            ui->lineEditBootVersion->hide();
        } else {
            warn(tr("Communication Error! Please check cables and power!"),
                 tr("Check the bit rate and the CAN id on the connection page, or let \"Detect "
                    "connection parameters\" find them."));
        }
    } else if (AdminMode_CommunicationOffline) {
        // The motor answers again: its version must not keep the look of the offline banner.
        ui->labelApp->show();
        ui->lineEditAppVersion->setStyleSheet(QString());
        ui->lineEditAppVersion->setAlignment(m_appVersionAlignment);
    }

    ui->button_motorcontrol->setEnabled(!inBootloader);
    ui->button_flashing->setEnabled(inBootloader);
    ui->button_parameters->setEnabled(inBootloader || AreLockedFeaturesEnabled());
    ui->button_motorcontrol->hide();
    // Flashing is offered to everyone once the motor is known to be in its bootloader.
    ui->button_flashing->setVisible(inBootloader);
    ui->button_parameters->setText(tr("Show parameters"));
    // A motor without an application has neither parameters nor a production to configure: it
    // waits for firmware.
    ui->button_parameters->setVisible(!m_noApplication);
    if (AreLockedFeaturesEnabled() && !AdminMode_CommunicationOffline)
        ui->button_production->setVisible(!m_noApplication);
    if (m_noApplication)
        showStatusDetail(tr("The motor has no application: it waits in its bootloader for "
                            "firmware. Update firmware to bring it back."));
    updateConnectionStatus();
    progress.finish();
}

void FlashLoader::on_loadButtonAppV_clicked()
{
    WorkGate::Scope work(*m_gate, "application version");
    if (!work)
        return;
    ui->lineEditAppVersion->clear();
    QString s;
    if (comm->ReadApplicationVersion(s, comm->timing().readMs))
        ui->lineEditAppVersion->setText(s);
}

void FlashLoader::on_loadButtonBootV_clicked()
{
    WorkGate::Scope work(*m_gate, "bootloader version");
    if (!work)
        return;
    ui->lineEditBootVersion->clear();
    QString s;
    if (comm->ReadBootloaderVersion(s, comm->timing().readMs))
        ui->lineEditBootVersion->setText(s);
}
