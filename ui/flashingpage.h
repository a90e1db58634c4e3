#pragma once

#include "windowpage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

class QPushButton;
class UnitJob;
namespace FirmwareUpdate {
struct UpgradeResult;
}

// The flashing page: choose a firmware file, download it into the motor, have the bootloader
// apply it, and wait for the motor to restart.
class FlashingPage : public WindowPage
{
    Q_OBJECT
public:
    explicit FlashingPage(FlashLoader &window);
    ~FlashingPage() override;
    // The window has built the page's widgets.
    void formBuilt();

    void enter();
    void browseClicked();
    void flashClicked();
    void upgradeClicked();

    // A download or an upgrade is under way: leaving now needs the operator's yes.
    bool jobRunning() const { return m_flashJob; }
    // Asks whether to stop it and leave, saying what that leaves the motor with; true for yes.
    bool confirmLeaving();
    // The countdown while the motor restarts after an upgrade; Back ends it.
    QTimer *countdownTimer() { return &m_countdown; }
    void stopCountdown();
    // Leaving the page: a download that was not applied ends its record.
    void endRecord();

private:
    void logFlashProgress(const QString &text);
    void onDownloadProgress(int offset, int total);
    // Ends the firmware job's record with the upgrade's outcome.
    void recordUpgrade(const FirmwareUpdate::UpgradeResult &upgrade);
    void rebootTick();
    // While the countdown runs, nothing that would talk to the restarting motor can be clicked.
    void setCountdownLocks(bool counting);

    QFile m_fwFile;
    uint32_t downloaded_flash_size = 0x20000;
    uint32_t wait_secs_to_boot = 15;
    quint32 reboot_cnt = 0;
    QTimer m_countdown;
    QPushButton *m_cancelDownload = nullptr;
    bool m_flashJob = false;
    // The upgrade command is out: the motor may take the image and restart whatever comes next.
    bool m_upgradeSent = false;
    bool m_downloadCancelled = false;
    bool m_chunksAcknowledged = false;
    QElapsedTimer m_downloadClock;
    QString m_upgradeText;
    // The firmware job's record, from the download to the upgrade.
    std::unique_ptr<UnitJob> m_record;
};
