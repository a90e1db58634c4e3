#include "windowrecords.h"

#include "actionpage.h"
#include "flashloader.h"
#include "recordsconfig.h"
#include "recordstore.h"
#include "unitjob.h"
#include "zelcommunication.h"

#include <QCoreApplication>
#include <QFileInfo>

WindowRecords::WindowRecords(FlashLoader &window)
    : m_window(window)
{}

WindowRecords::~WindowRecords() = default;

RecordStore &WindowRecords::store()
{
    if (!m_store)
        m_store = RecordsConfig::createStore(
            RecordsConfig::lineDbUrl(QString(), m_window.settingsStore()),
            RecordsConfig::defaultSqlitePath(QCoreApplication::organizationName(),
                                             QCoreApplication::applicationName()));
    return *m_store;
}

bool WindowRecords::lineDb()
{
    return store().isLineDb();
}

std::optional<qint64> WindowRecords::nextLineSerial()
{
    const std::optional<qint64> next = store().nextSerial();
    if (!next && lineDb())
        m_window.showStatusDetail(
            QCoreApplication::translate("WindowRecords", "No serial number from the line: %1")
                .arg(store().error()));
    return next;
}

std::unique_ptr<UnitJob> WindowRecords::begin(UnitRecord::Job job, const QString &file,
                                              bool allocateSerial)
{
    // A new job: whatever the refresh reads next belongs to it, not to the one before.
    m_awaiting.clear();
    UnitRecord record;
    record.station = RecordsConfig::station(m_window.settingsStore());
    record.admin = m_window.AreLockedFeaturesEnabled();
    record.frontEnd = QStringLiteral("window");
    record.adapter =
        ZelCommunication::canPlugin() + QLatin1Char(' ') + ZelCommunication::canInterface();
    record.job = job;
    // What the refresh read, and nothing more: a job sends no block its own flow does not. The
    // refresh reads the production info for admins alone, so a user's record may not know the
    // serial.
    record.before = m_window.actionPage()->identityRead();
    record.serial = UnitRecords::serialFromProductionInfo(record.before.productionInfo);
    if (!file.isEmpty()) {
        record.fileName = QFileInfo(file).absoluteFilePath();
        record.fileSha256 = UnitRecords::fileSha256(file);
    }
    auto unitJob = std::make_unique<UnitJob>(store(), record);
    if (unitJob->begin(allocateSerial))
        return unitJob;
    m_window.warn(QCoreApplication::translate("WindowRecords",
                                              "Nothing was sent to the motor: the job's record "
                                              "cannot be written."),
                  unitJob->error());
    return nullptr;
}

void WindowRecords::finish(std::unique_ptr<UnitJob> job, UnitRecord::Result result,
                           const QString &reason, bool awaitIdentity)
{
    if (!job)
        return;
    if (!job->finish(result, reason)) {
        m_window.warn(QCoreApplication::translate("WindowRecords",
                                                  "The job's result could not be recorded: its "
                                                  "record stays unfinished."),
                      job->error());
        return;
    }
    if (awaitIdentity)
        m_awaiting = job->record().uid;
}

void WindowRecords::identityRead(const UnitIdentity &identity)
{
    if (m_awaiting.isEmpty())
        return;
    const QString uid = m_awaiting;
    m_awaiting.clear();
    if (!store().setAfter(uid, identity))
        m_window.showStatusDetail(
            QCoreApplication::translate("WindowRecords",
                                        "The motor's new identity could not be recorded: %1")
                .arg(store().error()));
}
