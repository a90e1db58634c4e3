// The connection page and the action page's refresh: opening the link and identifying the motor.
#include "connectionsettings.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"

#include <QCanBus>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressDialog>

namespace {
constexpr int ReadTimeoutMs = 1000;
constexpr uint32_t CoilTestBitRate = 1000000;
} // namespace

Q_LOGGING_CATEGORY(lcUi, "zel.ui")

void FlashLoader::warn(const QString &text)
{
    QMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool FlashLoader::canPluginAvailable()
{
    if (QCanBus::instance()->plugins().contains(ZelCommunication::canPlugin(), Qt::CaseSensitive))
        return true;
    ui->connection_label->setText(QStringLiteral("QCanBus plugin unavailable"));
    return false;
}

bool FlashLoader::reopenLink(uint32_t bitRate)
{
    // Closing first makes a newly chosen bit rate take effect.
    comm->CloseZelMotor();
    if (comm->OpenZelMotor(bitRate))
        return true;
    warn(tr("Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any "
            "programs already using it and then try again."));
    return false;
}

void FlashLoader::on_pushButton_openConfiguration_clicked()
{
    if (!canPluginAvailable())
        return;
    const uint32_t bitRate = ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex());
    if (!ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), nullptr)) {
        warn(tr("Wrong CANID"));
        return;
    }
    if (reopenLink(bitRate))
        emit deviceConnectionOpened_boot();
}

void FlashLoader::on_pushButton_openControl_clicked()
{
    // The motor-control connection is not offered: its group stays hidden.
}

void FlashLoader::on_pushButton_open_coil_test_clicked()
{
    if (!canPluginAvailable())
        return;
    if (reopenLink(CoilTestBitRate))
        emit deviceConnectionOpened_coil_test();
}

void FlashLoader::on_pushButton_autoDetect_clicked()
{
    if (!comm->AutoDetect()) {
        warn(tr("Failed to auto detect"));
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
    ui->button_motorcontrol->setEnabled(true);
    ui->button_flashing->setEnabled(false);
    ui->button_parameters->setEnabled(AreLockedFeaturesEnabled());
    ui->lineEditBootVersion->setText(QString());
    ui->lineEditAppVersion->setText(QString());
    ui->lineEditProductionInfo->setText(QString());

    QProgressDialog progress(tr("Communicating with motor"), tr("Abort"), 0, 0, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.show();

    comm->setExtendedFrame(ui->checkBox_Extended->isChecked());

    int canId = 0;
    if (ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), &canId)) {
        if (comm->BootModeCtrlPck(uint16_t(canId & 0xFFFF))) {
            // Older bootloaders ignore the request and want the switch command instead.
            QString probe;
            if (!comm->ReadApplicationVersion(probe, ReadTimeoutMs))
                comm->BootModeCommandOld();
        }
        boot_comm_sent = true;
    }

    if (boot_comm_sent) {
        const QString commError = QStringLiteral("N/A - Communication Error");
        QString s;
        if (!progress.wasCanceled()) {
            if (comm->ReadApplicationVersion(s, ReadTimeoutMs)) {
                ui->lineEditAppVersion->setText(s);
            } else {
                ui->lineEditAppVersion->setText(commError);
                boot_comm_sent = false;
                progress.cancel();
            }
        }
        if (!progress.wasCanceled()) {
            if (comm->ReadBootloaderVersion(s, ReadTimeoutMs)) {
                ui->lineEditBootVersion->setText(s);
            } else {
                ui->lineEditBootVersion->setText(commError);
                boot_comm_sent = false;
                progress.cancel();
            }
        }
        if (!progress.wasCanceled() && ui->lineEditProductionInfo->isVisible()) {
            s.clear();
            if (!comm->ReadProductionInfo(s, ReadTimeoutMs))
                ui->lineEditProductionInfo->setText(commError);
            else if (s.isEmpty())
                ui->lineEditProductionInfo->setText(QStringLiteral("No production info set!"));
            else
                ui->lineEditProductionInfo->setText(s);
        }
    }

    if (!boot_comm_sent) {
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
            warn(tr("Communication Error! Please check cables and power!"));
        }
    } else if (AdminMode_CommunicationOffline) {
        // The motor answers again: its version must not keep the look of the offline banner.
        ui->labelApp->show();
        ui->lineEditAppVersion->setStyleSheet(QString());
        ui->lineEditAppVersion->setAlignment(m_appVersionAlignment);
    }

    ui->button_motorcontrol->setEnabled(!boot_comm_sent);
    ui->button_flashing->setEnabled(boot_comm_sent);
    ui->button_parameters->setEnabled(boot_comm_sent || AreLockedFeaturesEnabled());
    ui->button_motorcontrol->hide();
    ui->button_flashing->hide();
    ui->button_parameters->setText(tr("Show parameters"));
    progress.close();
}

void FlashLoader::on_loadButtonAppV_clicked()
{
    ui->lineEditAppVersion->clear();
    QString s;
    if (comm->ReadApplicationVersion(s, ReadTimeoutMs))
        ui->lineEditAppVersion->setText(s);
}

void FlashLoader::on_loadButtonBootV_clicked()
{
    ui->lineEditBootVersion->clear();
    QString s;
    if (comm->ReadBootloaderVersion(s, ReadTimeoutMs))
        ui->lineEditBootVersion->setText(s);
}
