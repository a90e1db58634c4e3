// The flashing page: choose a firmware file, download it into the motor, have the bootloader
// apply it, and wait for the motor to restart.
#include "firmwareupdate.h"
#include "flashingsteps.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
constexpr int RebootTickMs = 1000;
} // namespace

void FlashLoader::logFlashProgress(const QString &text)
{
    ui->memo_flash_progress->append(text);
}

void FlashLoader::on_browseButton_clicked()
{
    // The button is disabled while a download runs; a click that slips through changes nothing.
    if (m_gate->busy())
        return;
    QString startFolder = settings.value(QStringLiteral("fw_path")).toString();
    if (startFolder.isEmpty())
        startFolder = QDir::currentPath();
    const QString name = QFileDialog::getOpenFileName(
        this, QStringLiteral("Select Zel Firmware file"), startFolder,
        FlashingSteps::fileFilter(tr("Zel Verovu Firmware (*.zff)"), AreLockedFeaturesEnabled()));
    settings.setValue(QStringLiteral("fw_path"), QFileInfo(name).dir().path());
    ui->lineEditFilePath->setText(name);
    m_fwFile.setFileName(name);
    if (!comm->InitDownload(m_fwFile)) {
        logFlashProgress(QStringLiteral("Failed loading file"));
        return;
    }
    logFlashProgress(QStringLiteral("File loaded successfully"));
    ui->flashButton->show();
    if (ui->checkBox_AutoDownload->isChecked())
        ui->flashButton->click();
}

void FlashLoader::onDownloadProgress(int offset, int total)
{
    if (offset == 0) {
        downloaded_flash_size = uint32_t(total);
        logFlashProgress(QStringLiteral("Transfering firmware to motor ..."));
    }
    ui->progressBar->setValue(FirmwareUpdate::progressPercent(offset, total));
}

void FlashLoader::on_flashButton_clicked()
{
    bool downloaded = false;
    {
        WorkGate::Scope work(*m_gate, "download");
        if (!work)
            return;
        ui->flashButton->hide();
        // The motor's flash is being written: nothing else on this page may start meanwhile.
        // Exit and the window's close stay, and cancel the download.
        ui->browseButton->setEnabled(false);
        ui->upgradeButton->setEnabled(false);
        logFlashProgress(QStringLiteral("Erasing flash memory ... This could take a while!"));
        downloaded = comm->DownloadApplication(
            [this](int offset, int total) { onDownloadProgress(offset, total); },
            FirmwareUpdate::DownloadAckTimeoutMs);
        if (downloaded) {
            logFlashProgress(QStringLiteral("Firmware downloaded successfully!"));
            ui->progressBar->setValue(ui->progressBar->maximum());
            ui->upgradeButton->show();
        } else {
            logFlashProgress(QStringLiteral("Application downloaded failed!"));
            if (!comm->failureReason().isEmpty())
                logFlashProgress(tr("Reason: %1").arg(comm->failureReason()));
        }
        ui->flashButton->show();
        ui->browseButton->setEnabled(true);
        ui->upgradeButton->setEnabled(true);
    }
    // After the download's workflow has ended: the upgrade is one of its own.
    if (downloaded && m_leave == Leave::None && ui->checkBox_AutoDownload->isChecked())
        ui->upgradeButton->click();
}

void FlashLoader::on_upgradeButton_clicked()
{
    WorkGate::Scope work(*m_gate, "upgrade");
    if (!work)
        return;
    wait_secs_to_boot = FirmwareUpdate::rebootWaitSeconds(downloaded_flash_size);
    const FirmwareUpdate::UpgradeResult upgrade = FirmwareUpdate::upgrade(*comm);
    // Leaving cut the upgrade short: whether it was sent is unknown, so the motor is treated as
    // still in its bootloader and released on the way out.
    if (!upgrade.acknowledged && comm->cancelled())
        return;
    logFlashProgress(QStringLiteral("Upgrade application has been sent"));
    if (!upgrade.acknowledged)
        logFlashProgress(tr("The motor did not acknowledge the upgrade (%1). It may have "
                            "restarted before it could answer: waiting for it all the same.")
                             .arg(upgrade.reason));
    boot_comm_sent = false;
    ui->upgradeButton->setText(QStringLiteral("Waiting to boot %1").arg(wait_secs_to_boot));
    reboot_cnt = 0;
    // A second press restarts the count; one connection keeps the pace at one tick a second.
    connect(&timer_reboot, &QTimer::timeout, this, &FlashLoader::rebootTick, Qt::UniqueConnection);
    timer_reboot.setInterval(RebootTickMs);
    timer_reboot.start();
}

void FlashLoader::rebootTick()
{
    ++reboot_cnt;
    if (reboot_cnt <= wait_secs_to_boot) {
        ui->upgradeButton->setText(
            QStringLiteral("Waiting to boot %1s").arg(wait_secs_to_boot - reboot_cnt));
        return;
    }
    ui->upgradeButton->setText(QStringLiteral("Upgrade Firmware"));
    // Stopped before the click: the refresh it leads to waits in event loops where a further
    // tick would click again.
    stopRebootCountdown();
    ui->pushButton_Back->click();
}

void FlashLoader::stopRebootCountdown()
{
    timer_reboot.stop();
    disconnect(&timer_reboot, &QTimer::timeout, nullptr, nullptr);
}
