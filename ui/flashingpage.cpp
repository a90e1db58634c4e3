#include "flashingpage.h"

#include "actionpage.h"
#include "firmwarefile.h"
#include "firmwareupdate.h"
#include "flashingsteps.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "unitjob.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
constexpr int RebootTickMs = 1000;
const char ProgressFormat[] = "%p%";
} // namespace

void FlashingPage::logFlashProgress(const QString &text)
{
    ui->memo_flash_progress->append(text);
}

FlashingPage::FlashingPage(FlashLoader &window)
    : WindowPage(window)
{
    // Exit during a download asks first; the state machine's own Exit transition waits for the
    // answer (see FlashLoader::buildStateMachine).
    connect(ui->pushButton_Exit, &QPushButton::clicked, this, [this] {
        if (!m_flashJob)
            return;
        m_window.askBetweenBlocks(this, [this] {
            if (m_flashJob && confirmLeaving())
                m_window.requestLeave(FlashLoader::Leave::Exit);
        });
    });
    // What the link tells the operator while it loads a file goes to the page's log.
    connect(comm, &ZelCommunication::on_Debug, this,
            [this](QString &text) { logFlashProgress(text); });
    connect(&m_countdown, &QTimer::timeout, this, &FlashingPage::rebootTick);
}

void FlashingPage::formBuilt()
{
    // Not part of the form: it exists for the download alone, which it cuts short.
    m_cancelDownload = new QPushButton(tr("Cancel"), ui->flashing_tab);
    m_cancelDownload->setObjectName(QStringLiteral("cancelDownloadButton"));
    m_cancelDownload->setMinimumHeight(ui->flashButton->minimumHeight());
    m_cancelDownload->hide();
    if (auto *layout = qobject_cast<QVBoxLayout *>(ui->flashing_tab->layout()))
        layout->insertWidget(layout->indexOf(ui->progressBar) + 1, m_cancelDownload);
    connect(m_cancelDownload, &QPushButton::clicked, this, [this] {
        if (!m_flashJob)
            return;
        m_downloadCancelled = true;
        m_gate->cancel();
    });
    m_upgradeText = ui->upgradeButton->text();
    // What Browse leads to depends on the box: say so before the operator finds out.
    const auto explainBrowse = [this](bool automatic) {
        ui->browseButton->setToolTip(
            automatic ? tr("Choosing a file starts the download at once, then the upgrade and the "
                           "motor's restart (\"Automatic download and reboot\" is ticked)")
                      : tr("Choosing a file loads it; Flash downloads it and Upgrade applies it"));
        ui->checkBox_AutoDownload->setToolTip(
            tr("Ticked: choosing a file runs the download, the upgrade and the restart in one go"));
    };
    explainBrowse(ui->checkBox_AutoDownload->isChecked());
    connect(ui->checkBox_AutoDownload, &QCheckBox::toggled, this, explainBrowse);
}

FlashingPage::~FlashingPage() = default;

void FlashingPage::endRecord()
{
    if (m_record)
        m_window.records()->finish(std::move(m_record), UnitRecord::Result::CutShort,
                                   tr("downloaded, not applied: the motor waits in its bootloader "
                                      "without an application"));
}

void FlashingPage::enter()
{
    ui->progressBar->setEnabled(true);
    ui->progressBar->setValue(0);
    ui->progressBar->setFormat(QString::fromLatin1(ProgressFormat));
    ui->memo_flash_progress->clear();
    ui->flashButton->hide();
    ui->upgradeButton->hide();
    // A countdown left by an earlier visit must not show.
    ui->upgradeButton->setText(m_upgradeText);
    setCountdownLocks(false);
    ui->lineEditFilePath->clear();
}

bool FlashingPage::confirmLeaving()
{
    // What leaving does depends on the moment: during the download the motor is left without an
    // application; once the upgrade is out, the motor may already be restarting into the new one.
    const auto answer =
        m_upgradeSent
            ? QMessageBox::question(&m_window, tr("Leave during the upgrade?"),
                                    tr("The upgrade was sent; the motor may be restarting into "
                                       "its new firmware, and leaving does not stop that.\n\n"
                                       "Leave now?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            : QMessageBox::question(&m_window, tr("Stop flashing?"),
                                    tr("Stopping now leaves the motor without firmware; it waits "
                                       "in its bootloader and can be flashed again.\n\nStop and "
                                       "leave?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void FlashingPage::browseClicked()
{
    // The button is disabled while a download runs; a click that slips through changes nothing.
    if (m_gate->busy() || m_countdown.isActive())
        return;
    QString startFolder = m_window.settingsStore().value(QStringLiteral("fw_path")).toString();
    if (startFolder.isEmpty())
        startFolder = QDir::currentPath();
    const QString name = QFileDialog::getOpenFileName(
        &m_window, QStringLiteral("Select Zel Firmware file"), startFolder,
        FlashingSteps::fileFilter(tr("Zel Verovu Firmware (*.zff)"),
                                  m_window.AreLockedFeaturesEnabled()));
    m_window.settingsStore().setValue(QStringLiteral("fw_path"), QFileInfo(name).dir().path());
    ui->lineEditFilePath->setText(name);
    m_fwFile.setFileName(name);
    // Whatever was loaded before is gone either way: Flash acts on the file named here or not at
    // all.
    ui->flashButton->hide();
    ui->upgradeButton->hide();
    const QString refusal = FirmwareUpdate::fileRefusal(name, m_window.AreLockedFeaturesEnabled());
    if (!refusal.isEmpty() || !comm->InitDownload(m_fwFile)) {
        logFlashProgress(QStringLiteral("Failed loading file"));
        if (!name.isEmpty())
            logFlashProgress(tr("Reason: %1").arg(refusal.isEmpty() ? comm->loadError() : refusal));
        return;
    }
    logFlashProgress(QStringLiteral("File loaded successfully"));
    ui->flashButton->show();
    if (ui->checkBox_AutoDownload->isChecked())
        ui->flashButton->click();
}

void FlashingPage::onDownloadProgress(int offset, int total)
{
    if (offset == 0) {
        downloaded_flash_size = uint32_t(total);
        logFlashProgress(QStringLiteral("Transfering firmware to motor ..."));
    }
    m_chunksAcknowledged = true;
    ui->progressBar->setValue(FirmwareUpdate::progressPercent(offset, total));
    const int left = FirmwareUpdate::secondsLeft(
        m_downloadClock.elapsed(), qMin(offset + FirmwareFile::ChunkSize, total), total);
    if (left >= 0)
        ui->progressBar->setFormat(tr("%p% - about %1 s left").arg(left));
}

void FlashingPage::flashClicked()
{
    if (m_countdown.isActive())
        return;
    bool downloaded = false;
    {
        WorkGate::Scope work(*m_gate, "download");
        if (!work)
            return;
        // Recorded before anything is sent, or not done at all.
        endRecord();
        std::unique_ptr<UnitJob> record =
            m_window.records()->begin(UnitRecord::Job::Firmware, m_fwFile.fileName());
        if (!record)
            return;
        m_flashJob = true;
        m_downloadCancelled = false;
        m_chunksAcknowledged = false;
        ui->flashButton->hide();
        // The motor's flash is being written: nothing else on this page may start meanwhile.
        // Cancel, Exit and the window's close stay, and stop the download.
        ui->browseButton->setEnabled(false);
        ui->upgradeButton->setEnabled(false);
        m_cancelDownload->show();
        logFlashProgress(QStringLiteral("Erasing flash memory ... This could take a while!"));
        m_downloadClock.start();
        downloaded = comm->DownloadApplication(
            [this](int offset, int total) { onDownloadProgress(offset, total); },
            comm->timing().downloadAckMs);
        m_cancelDownload->hide();
        ui->progressBar->setFormat(QString::fromLatin1(ProgressFormat));
        if (downloaded) {
            logFlashProgress(QStringLiteral("Firmware downloaded successfully!"));
            ui->progressBar->setValue(ui->progressBar->maximum());
            ui->upgradeButton->show();
        } else {
            logFlashProgress(QStringLiteral("Application downloaded failed!"));
            const bool cancelled = comm->cancelled();
            if (m_downloadCancelled)
                logFlashProgress(tr("Reason: cancelled"));
            else if (!comm->failureReason().isEmpty())
                logFlashProgress(tr("Reason: %1").arg(comm->failureReason()));
            if (m_chunksAcknowledged) {
                m_window.setMotorWithoutApplication(true);
                logFlashProgress(tr("The motor's application is erased: the motor waits in its "
                                    "bootloader and can be flashed again."));
            } else if (!cancelled || m_downloadCancelled) {
                logFlashProgress(tr("The motor's application may be erased; the motor waits in "
                                    "its bootloader and can be flashed again."));
            }
            if (comm->lastOutcome() == ZelCommunication::Outcome::AdapterLost)
                logFlashProgress(tr("Reconnect the CAN adapter, then go Back to the connection "
                                    "page and press Open Configuration."));
            const QString erased =
                m_chunksAcknowledged ? tr("; the motor's application is erased") : QString();
            const QString why = m_downloadCancelled ? tr("cancelled")
                                : comm->failureReason().isEmpty() ? tr("stopped")
                                                                  : comm->failureReason();
            m_window.showResult(FlashLoader::Result::Failed,
                                tr("Firmware download failed (%1)%2; the motor waits in its "
                                   "bootloader and can be flashed again.")
                                    .arg(why, erased));
            if (m_downloadCancelled || cancelled)
                m_window.records()->finish(std::move(record), UnitRecord::Result::CutShort,
                                           (m_downloadCancelled ? tr("download cancelled")
                                                                : tr("left during the download")) +
                                               erased);
            else
                m_window.records()->finish(std::move(record), UnitRecord::Result::Failed,
                                           tr("download failed: %1").arg(comm->failureReason()) +
                                               erased);
        }
        // Applied by the upgrade, which ends the record.
        m_record = std::move(record);
        ui->flashButton->show();
        ui->browseButton->setEnabled(true);
        ui->upgradeButton->setEnabled(true);
        m_flashJob = false;
    }
    // After the download's workflow has ended: the upgrade is one of its own.
    if (downloaded && !m_window.leaving() && ui->checkBox_AutoDownload->isChecked())
        ui->upgradeButton->click();
}

void FlashingPage::upgradeClicked()
{
    if (m_countdown.isActive())
        return;
    FirmwareUpdate::UpgradeResult upgrade;
    {
        WorkGate::Scope work(*m_gate, "upgrade");
        if (!work)
            return;
        if (!m_record) {
            m_record = m_window.records()->begin(UnitRecord::Job::Firmware, m_fwFile.fileName());
            if (!m_record)
                return;
        }
        m_flashJob = true;
        wait_secs_to_boot = FirmwareUpdate::rebootWaitSeconds(downloaded_flash_size);
        m_upgradeSent = true;
        upgrade = FirmwareUpdate::upgrade(*comm);
        m_upgradeSent = false;
        m_flashJob = false;
    }
    recordUpgrade(upgrade);
    using Outcome = FirmwareUpdate::UpgradeResult::Outcome;
    // Leaving cut the upgrade short: whether it was sent is unknown, so the motor is treated as
    // still in its bootloader and released on the way out.
    if (upgrade.outcome == Outcome::Interrupted)
        return;
    if (upgrade.outcome == Outcome::NotSent) {
        logFlashProgress(tr("The upgrade could not be sent: %1").arg(upgrade.reason));
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("The upgrade could not be sent: %1").arg(upgrade.reason));
        return;
    }
    logFlashProgress(QStringLiteral("Upgrade application has been sent"));
    if (upgrade.outcome == Outcome::Refused) {
        // An answer: the bootloader keeps waiting for firmware, and nothing restarts.
        m_window.setMotorWithoutApplication(true);
        logFlashProgress(FirmwareUpdate::refusalText(upgrade.code));
        ui->upgradeButton->hide();
        ui->flashButton->show();
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("The motor refused the upgrade (%1); it waits in its bootloader.")
                                .arg(Frame::errorText(upgrade.code)));
        return;
    }
    if (upgrade.outcome == Outcome::Unconfirmed)
        logFlashProgress(tr("The motor did not acknowledge the upgrade (%1). It may have "
                            "restarted before it could answer: waiting for it all the same.")
                             .arg(upgrade.reason));
    m_window.actionPage()->expectUpdatedFirmware(
        m_window.motorWithoutApplication() ? QString()
                                           : m_window.actionPage()->applicationVersionRead());
    m_window.setBootCommSent(false);
    m_window.setMotorWithoutApplication(false);
    ui->upgradeButton->setText(QStringLiteral("Waiting to boot %1").arg(wait_secs_to_boot));
    reboot_cnt = 0;
    // Nothing on this page talks to a motor that is restarting.
    setCountdownLocks(true);
    m_countdown.setInterval(RebootTickMs);
    m_countdown.start();
}

void FlashingPage::recordUpgrade(const FirmwareUpdate::UpgradeResult &upgrade)
{
    using Outcome = FirmwareUpdate::UpgradeResult::Outcome;
    using Result = UnitRecord::Result;
    WindowRecords &records = *m_window.records();
    switch (upgrade.outcome) {
    case Outcome::Acknowledged:
        // The motor as it comes back is read by the refresh after the countdown.
        records.finish(std::move(m_record), Result::Done,
                       tr("upgrade acknowledged: the motor restarts into the new firmware"), true);
        break;
    case Outcome::Unconfirmed:
        records.finish(std::move(m_record), Result::Unconfirmed,
                       tr("the upgrade was not acknowledged (%1): the motor may have restarted")
                           .arg(upgrade.reason),
                       true);
        break;
    case Outcome::Refused:
        records.finish(
            std::move(m_record), Result::Failed,
            tr("upgrade refused (%1): %2")
                .arg(Frame::errorText(upgrade.code), FirmwareUpdate::refusalText(upgrade.code)));
        break;
    case Outcome::NotSent:
        records.finish(std::move(m_record), Result::Failed,
                       tr("the upgrade could not be sent: %1").arg(upgrade.reason));
        break;
    case Outcome::Interrupted:
        records.finish(std::move(m_record), Result::CutShort, tr("left during the upgrade"));
        break;
    }
}

void FlashingPage::rebootTick()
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
    stopCountdown();
    ui->pushButton_Back->click();
}

void FlashingPage::stopCountdown()
{
    m_countdown.stop();
    setCountdownLocks(false);
}

void FlashingPage::setCountdownLocks(bool counting)
{
    // A motor restarting gets no clear-flash and no upgrade.
    ui->browseButton->setEnabled(!counting);
    ui->flashButton->setEnabled(!counting);
    ui->upgradeButton->setEnabled(!counting);
    // The locked button carries the countdown: readable, not in the grey of a disabled one.
    ui->upgradeButton->setStyleSheet(
        counting ? QStringLiteral("QPushButton:disabled { color: #ffffff; font-weight: bold; }")
                 : QString());
}
