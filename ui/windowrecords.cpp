/*
 * Opens the record store on first use, hands out and moves serial numbers through Serials, and
 * wraps each job's record in a UnitJob that begin() starts and finish() closes. Failures split by
 * store kind: with a line database the operator is told through the window's warn() and the job is
 * refused, while the station's own file shows a lasting status bar label and lets the job run.
 * finish() with awaitIdentity leaves the job's uid in m_awaiting, which the next identityRead()
 * uses once; begin() and forgetAwaited() drop it.
 */
#include "windowrecords.h"

#include "actionpage.h"
#include "flashloader.h"
#include "recordsconfig.h"
#include "serials.h"
#include "unitjob.h"
#include "zelcommunication.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("WindowRecords", text);
}
} // namespace

WindowRecords::WindowRecords(FlashLoader &window)
    : m_window(window)
{}

WindowRecords::~WindowRecords() = default;

RecordStore &WindowRecords::store()
{
    // Built on the first call and reused after it, so the settings are read only then and later
    // changes to them do not reach the open store.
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

std::optional<qint64> WindowRecords::nextSerial()
{
    const std::optional<qint64> next = Serials::next(store(), m_window.settingsStore());
    // The message names the line or the station's counter, depending on which kind of store is
    // open.
    if (!next)
        m_window.showStatusDetail(tr(lineDb() ? "No serial number from the line: %1"
                                              : "No serial number from the station's counter: %1")
                                      .arg(store().error()));
    return next;
}

RecordStore::Allocation WindowRecords::takeSerial(UnitJob &job, qint64 limit)
{
    const RecordStore::Allocation taken = Serials::take(
        store(), m_window.settingsStore(), job.begun() ? job.record().uid : QString(), limit);
    // Only a Taken allocation writes the serial into the record; any other status leaves the
    // record as it was.
    if (taken.status == RecordStore::Allocation::Status::Taken)
        job.record().serial = taken.serial;
    return taken;
}

void WindowRecords::advancePast(qint64 serial)
{
    // With a line database nothing is moved, since the line hands out the serials; otherwise a
    // failed move only raises the warning and the caller is not told.
    if (lineDb() || Serials::advancePast(store(), m_window.settingsStore(), serial))
        return;
    warnUnrecorded(tr("the station's serial counter could not be moved past %1: %2")
                       .arg(serial)
                       .arg(store().error()));
}

void WindowRecords::warnUnrecorded(const QString &cause)
{
    // Made on the first warning and reused after it; the QPointer turns null if the label is
    // destroyed, and the next warning then makes a new one.
    if (!m_warning) {
        m_warning = new QLabel(&m_window);
        m_warning->setObjectName(QStringLiteral("recordsWarning"));
        m_warning->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
        m_window.statusBar()->addPermanentWidget(m_warning);
    }
    m_warning->setText(tr("Not recorded"));
    // The label's tooltip keeps the cause after the status detail line has been replaced.
    m_warning->setToolTip(cause);
    m_warning->show();
    m_window.showStatusDetail(tr("The job goes on unrecorded: %1").arg(cause));
}

void WindowRecords::clearWarning()
{
    // Hidden, not deleted, so the next warning shows the same label again.
    if (m_warning)
        m_warning->hide();
}

std::unique_ptr<UnitJob> WindowRecords::begin(UnitRecord::Job job, const QString &file)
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
    // serial. A production write's serial is the one it takes (takeSerial) or is given.
    record.before = m_window.actionPage()->identityRead();
    if (job != UnitRecord::Job::Production)
        record.serial = UnitRecords::serialFromProductionInfo(record.before.productionInfo);
    // Without a file, the name and hash stay unset in the record.
    if (!file.isEmpty()) {
        record.fileName = QFileInfo(file).absoluteFilePath();
        record.fileSha256 = UnitRecords::fileSha256(file);
    }
    auto unitJob = std::make_unique<UnitJob>(store(), record);
    if (unitJob->begin()) {
        // A record that could be begun ends the warning left by an earlier failure.
        clearWarning();
        return unitJob;
    }
    if (!lineDb()) {
        // A motor's recovery never waits on a disk: the job goes on, and the operator sees why
        // it leaves no record.
        warnUnrecorded(unitJob->error());
        return unitJob;
    }
    m_window.warn(tr("Nothing was sent to the motor: the job's record cannot be written."),
                  unitJob->error());
    // Null tells the caller that nothing may be sent to the motor.
    return nullptr;
}

void WindowRecords::finish(std::unique_ptr<UnitJob> job, UnitRecord::Result result,
                           const QString &reason, bool awaitIdentity)
{
    // A null job, or one left unbegun by a failed record file, has nothing to finish and ends
    // silently.
    if (!job || !job->begun())
        return;
    if (!job->finish(result, reason)) {
        if (!lineDb()) {
            warnUnrecorded(tr("the job's result could not be recorded: %1").arg(job->error()));
            return;
        }
        m_window.warn(tr("The job's result could not be recorded: its record stays unfinished."),
                      job->error());
        return;
    }
    // The uid stays until the next identityRead(), which writes that reading as the record's
    // "after".
    if (awaitIdentity)
        m_awaiting = job->record().uid;
}

void WindowRecords::identityRead(const UnitIdentity &identity)
{
    if (m_awaiting.isEmpty())
        return;
    // Cleared before the write, so a failing setAfter is not tried again on the next refresh and
    // each uid gets at most one reading.
    const QString uid = m_awaiting;
    m_awaiting.clear();
    if (!store().setAfter(uid, identity))
        m_window.showStatusDetail(
            tr("The motor's new identity could not be recorded: %1").arg(store().error()));
}
