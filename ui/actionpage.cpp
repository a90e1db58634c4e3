#include "actionpage.h"

#include "busydialog.h"
#include "connectionsettings.h"
#include "flashloader.h"
#include "motoridentity.h"
#include "ui_flashloader.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"

ActionPage::ActionPage(FlashLoader &window)
    : WindowPage(window)
{}

void ActionPage::formBuilt()
{
    m_appVersionAlignment = ui->lineEditAppVersion->alignment();
}

void ActionPage::refresh()
{
    WorkGate::Scope work(*m_gate, "refresh");
    if (!work)
        return;
    m_refreshCutShort = false;

    ui->button_motorcontrol->setEnabled(true);
    ui->button_flashing->setEnabled(false);
    ui->button_parameters->setEnabled(m_window.AreLockedFeaturesEnabled());
    ui->lineEditBootVersion->setText(QString());
    ui->lineEditAppVersion->setText(QString());
    ui->lineEditProductionInfo->setText(QString());

    BusyDialog progress(tr("Communicating with motor"), &m_window);
    connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
    progress.show();

    comm->setExtendedFrame(ui->checkBox_Extended->isChecked());

    // What was known before: a refresh cut short (Abort, a lost adapter) leaves the page so,
    // since it learnt nothing about the motor.
    const bool wasInBootloader = m_window.bootCommSent();
    int canId = 0;
    if (ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), &canId)) {
        // Once the request is out the motor may be in its bootloader, whatever follows (an
        // Abort, a lost adapter): leaving then releases it.
        m_window.setBootBitRate(comm->bitRate());
        m_window.setBootCommSent(true);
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
        const bool application = field == ui->lineEditAppVersion;
        // For the records: what the motor told, or nothing where it told nothing.
        if (field == ui->lineEditBootVersion)
            m_bootloaderVersion = outcome == MotorIdentity::Read::Ok ? s : QString();
        else if (field == ui->lineEditProductionInfo)
            m_productionInfo = outcome == MotorIdentity::Read::Ok ? s : QString();
        if (outcome == MotorIdentity::Read::Ok) {
            answered = true;
            m_window.setBootloaderAnswered(true);
            if (application)
                m_applicationVersion = s;
            return field->setText(s);
        }
        if (outcome == MotorIdentity::Read::NoApplication) {
            // An answer: the bootloader waits for firmware.
            answered = noApplication = true;
            m_window.setBootloaderAnswered(true);
            if (application)
                m_applicationVersion.clear();
            field->setText(tr("No application on the motor"));
            return;
        }
        if (outcome == MotorIdentity::Read::Interrupted) {
            interrupted = stopped = true;
            field->setText(QStringLiteral("N/A - Aborted"));
            return;
        }
        field->setText(QStringLiteral("N/A - Communication Error"));
        if (application)
            m_applicationVersion.clear();
        if (comm->lastOutcome() == ZelCommunication::Outcome::AdapterLost) {
            adapterLost = stopped = true;
            return;
        }
        if (lostMotorOnFailure) {
            m_window.setBootCommSent(false);
            stopped = true;
        }
    };
    if (m_window.bootCommSent()) {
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
    m_refreshCutShort = interrupted;
    if (!cutShort)
        m_window.setMotorWithoutApplication(noApplication && m_window.bootCommSent());
    const bool inBootloader = cutShort ? wasInBootloader || answered : m_window.bootCommSent();

    if (interrupted) {
        // Not a communication error: nothing is known about the motor beyond what was read.
        m_window.showStatusDetail(
            tr("Refresh aborted: not every version was read. Press Refresh to read them."));
    } else if (adapterLost) {
        m_window.warn(
            tr("Communication Error! Please check cables and power!"),
            tr("%1. Reconnect the CAN adapter, then go Back and press Open Configuration.")
                .arg(comm->failureReason()));
    } else if (!m_window.bootCommSent()) {
        if (m_window.AreLockedFeaturesEnabled()) {
            ui->labelApp->hide();
            ui->lineEditAppVersion->setText(
                QStringLiteral(" !! ADMIN MODE - COMMUNICATION OFFLINE !! "));
            ui->lineEditAppVersion->setStyleSheet(
                QStringLiteral("color: red;  background-color: white"));
            ui->lineEditAppVersion->setAlignment(Qt::AlignCenter);
            m_window.setAdminOffline(true);
            ui->button_flashing->hide();
            ui->groupProduction->hide();
            ui->button_production->hide();
            ui->button_motorcontrol->hide();
            ui->labelBoot->hide();
            ui->lineEditBootVersion->hide();
        } else {
            const QString advice =
                tr("Check the bit rate and the CAN id on the connection page, or let \"Detect "
                   "connection parameters\" find them.");
            m_window.warn(tr("Communication Error! Please check cables and power!"), advice);
            m_window.showResult(FlashLoader::Result::Failed,
                                tr("No answer from the motor at %1 kbit/s, CAN id %2: it is not "
                                   "in its bootloader. %3")
                                    .arg(comm->bitRate() / 1000)
                                    .arg(ui->lineEdit_motor_CANID->text(), advice));
        }
    } else if (m_window.adminOffline()) {
        // The motor answers again: the offline mode ends, and with it the banner and the parts
        // it hid; parameters are read from the motor again.
        m_window.setAdminOffline(false);
        ui->labelApp->show();
        ui->lineEditAppVersion->setStyleSheet(QString());
        ui->lineEditAppVersion->setAlignment(m_appVersionAlignment);
        ui->groupProduction->show();
        ui->labelBoot->show();
        ui->lineEditBootVersion->show();
    }

    ui->button_motorcontrol->setEnabled(!inBootloader);
    ui->button_flashing->setEnabled(inBootloader);
    ui->button_parameters->setEnabled(inBootloader || m_window.AreLockedFeaturesEnabled());
    // A button greyed out says why.
    const QString needsBootloader =
        tr("The motor has not answered in its bootloader: press Refresh, or go Back to the "
           "connection page.");
    for (QPushButton *button : {ui->button_flashing, ui->button_parameters})
        button->setToolTip(button->isEnabled() ? QString() : needsBootloader);
    ui->button_motorcontrol->hide();
    // Flashing is offered to everyone once the motor is known to be in its bootloader.
    ui->button_flashing->setVisible(inBootloader);
    ui->button_parameters->setText(tr("Show parameters"));
    // A motor without an application has neither parameters nor a production to configure: it
    // waits for firmware.
    ui->button_parameters->setVisible(!m_window.motorWithoutApplication());
    if (m_window.AreLockedFeaturesEnabled() && !m_window.adminOffline())
        ui->button_production->setVisible(!m_window.motorWithoutApplication());
    if (m_window.motorWithoutApplication())
        m_window.showStatusDetail(tr("The motor has no application: it waits in its bootloader for "
                                     "firmware. Update firmware to bring it back."));
    if (m_updatePending && !cutShort && m_window.bootCommSent() && m_applicationVersion.isEmpty()) {
        // Back, but without the application the upgrade was to bring.
        m_updatePending = false;
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("Firmware update failed: the motor came back without an "
                               "application; it waits in its bootloader. Flash it again."));
    } else if (m_updatePending && !cutShort && !m_applicationVersion.isEmpty()) {
        m_updatePending = false;
        m_window.showResult(
            FlashLoader::Result::Done,
            m_updateFrom == m_applicationVersion
                ? tr("Firmware updated: the motor runs %1, the same version as before.")
                      .arg(m_applicationVersion)
                : tr("Firmware updated: %1 -> %2")
                      .arg(m_updateFrom.isEmpty() ? tr("no application") : m_updateFrom,
                           m_applicationVersion));
    }
    // The motor after the job before, for its record.
    if (!cutShort && answered)
        m_window.records()->identityRead(identityRead());
    m_window.updateConnectionStatus();
    progress.finish();
}

void ActionPage::readApplicationVersion()
{
    WorkGate::Scope work(*m_gate, "application version");
    if (!work)
        return;
    ui->lineEditAppVersion->clear();
    QString s;
    if (comm->ReadApplicationVersion(s, comm->timing().readMs)) {
        m_applicationVersion = s;
        ui->lineEditAppVersion->setText(s);
    }
}

void ActionPage::readBootloaderVersion()
{
    WorkGate::Scope work(*m_gate, "bootloader version");
    if (!work)
        return;
    ui->lineEditBootVersion->clear();
    QString s;
    if (comm->ReadBootloaderVersion(s, comm->timing().readMs))
        ui->lineEditBootVersion->setText(s);
}
