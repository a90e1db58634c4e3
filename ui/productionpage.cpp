#include "productionpage.h"

#include "actionpage.h"
#include "flashloader.h"
#include "productioninfo.h"
#include "ui_flashloader.h"
#include "unitjob.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QCoreApplication>
#include <QDate>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>

namespace {

// Why `serial` cannot be written from this page; empty when it can.
QString pageProblem(qint64 serial)
{
    const QString problem = ProductionInfo::serialProblem(serial);
    if (!problem.isEmpty() || serial <= ProductionPage::MaxSerial)
        return problem;
    return QCoreApplication::translate("ProductionPage",
                                       "serial %1 does not fit the production page's serial "
                                       "field (at most %2); zel-cli production write takes it")
        .arg(serial)
        .arg(ProductionPage::MaxSerial);
}

} // namespace

ProductionPage::ProductionPage(FlashLoader &window)
    : WindowPage(window)
{}

void ProductionPage::enter()
{
    ui->dateEditProdInfoDate->setDate(QDate::currentDate());
    // A line database hands the serial out as the string is written; shown is the one it would
    // hand out next, unless another station comes first.
    ui->spinBoxProdInfoSerial->setEnabled(!m_window.records()->lineDb());
    showNextSerial();
    // The version field may hold a placeholder ("N/A - Aborted"): the name is the last version
    // actually read, or left for the operator to type.
    ui->lineEditProdInfoAppName->setText(m_window.actionPage()->applicationVersionRead());
    GenerateProductionInfoString();
}

void ProductionPage::showNextSerial()
{
    WindowRecords &records = *m_window.records();
    std::optional<qint64> next = records.nextSerial();
    // A station counter that cannot be read (the status bar says why): its old setting, shown
    // for an operator who then types the serial; the write refuses to take it from the counter.
    if (!next && !records.lineDb())
        next = m_window.settingsStore().value(QStringLiteral("serial"), 0).toLongLong();
    const qint64 shown = qBound<qint64>(0, next.value_or(0), ui->spinBoxProdInfoSerial->maximum());
    ui->spinBoxProdInfoSerial->setValue(int(shown));
    m_shownSerial = shown;
    if (next && *next != shown)
        m_window.showStatusDetail(pageProblem(*next));
}

void ProductionPage::GenerateProductionInfoString()
{
    ui->lineEditProdInfoData->setText(ProductionInfo::compose(ui->lineEditProdInfoAppName->text(),
                                                              ui->dateEditProdInfoDate->date(),
                                                              ui->spinBoxProdInfoSerial->value()));
}

void ProductionPage::writeClicked()
{
    if (m_gate->busy())
        return;
    const auto answer = QMessageBox::question(
        &m_window, tr("Write production data to motor"),
        tr("Setting this data on motor will cause the bootloader to lock the processor. This "
           "means the processor will not respond to programming devices like jLink and developer "
           "will not be able to debug, erase or program with another code!"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;

    WindowRecords &records = *m_window.records();
    const bool lineSerial = records.lineDb();
    qint64 serial = ui->spinBoxProdInfoSerial->value();
    // The serial shown came from the counter: the write takes the counter's next (which is it,
    // unless zel-cli or another station came first). One the operator typed is used as it is.
    const bool fromCounter = lineSerial || serial == m_shownSerial;
    bool written = false;
    {
        WorkGate::Scope work(*m_gate, "write production info");
        if (!work)
            return;
        // Recorded before anything is sent; a line database that cannot take the record refuses
        // the job.
        std::unique_ptr<UnitJob> record = records.begin(UnitRecord::Job::Production, QString());
        if (!record)
            return;
        const QString name = ui->lineEditProdInfoAppName->text();
        const QDate date = ui->dateEditProdInfoDate->date();
        const QString tooLong = ProductionInfo::textProblem(
            ProductionInfo::compose(name, date, fromCounter ? MaxSerial : serial));
        const auto refuse = [&](const QString &text, const QString &why) {
            records.finish(std::move(record), UnitRecord::Result::Refused, why);
            m_window.warn(text, why);
        };
        if (!tooLong.isEmpty())
            return refuse(tr("Nothing was sent to the motor: the production info is too long."),
                          tooLong);
        if (fromCounter) {
            // Taken now, just before the write, into the job's record in the same transaction.
            if (!lineSerial && !record->begun())
                return refuse(tr("Nothing was sent to the motor: no serial number from the "
                                 "station's counter."),
                              tr("the station's serial counter is kept in its record file, "
                                 "which cannot be written: %1")
                                  .arg(record->error()));
            const RecordStore::Allocation taken = records.takeSerial(*record, MaxSerial);
            if (taken.status == RecordStore::Allocation::Status::TooLarge) {
                showNextSerial();
                return refuse(tr("Nothing was sent to the motor: the next serial does not fit."),
                              pageProblem(taken.serial));
            }
            if (taken.status != RecordStore::Allocation::Status::Taken)
                return refuse(tr("Nothing was sent to the motor: no serial number."),
                              tr("no serial number: %1").arg(records.store().error()));
            serial = taken.serial;
            ui->spinBoxProdInfoSerial->setValue(int(serial));
        }
        const QString text = ProductionInfo::compose(name, date, serial);
        ui->lineEditProdInfoData->setText(text);
        record->record().serial = serial;
        record->record().detail = text;
        QString echo = text;
        written = comm->WriteProductionInfo(echo, comm->timing().readMs);
        const UnitRecord::Result result = written             ? UnitRecord::Result::Done
                                          : comm->cancelled() ? UnitRecord::Result::CutShort
                                                              : UnitRecord::Result::Failed;
        records.finish(std::move(record), result,
                       written             ? tr("production info written")
                       : comm->cancelled() ? tr("left during the write")
                                           : comm->failureReason(),
                       true);
    }
    // The motor may have stored the string before its answer was lost (or the operator left
    // while it was on its way): a serial is never issued twice. A taken one was used up as it
    // was taken; the counter moves past one the operator typed.
    if (!fromCounter)
        records.advancePast(serial);
    m_window.settingsStore().setValue(QStringLiteral("app_nane"),
                                      ui->lineEditProdInfoAppName->text());
    if (comm->cancelled())
        return; // leaving: no message, no page change
    const QString text = ui->lineEditProdInfoData->text();
    showNextSerial();
    if (!written) {
        const QString why =
            tr("%1. The serial is used up all the same: the motor may have stored it.")
                .arg(comm->failureReason());
        m_window.warn(tr("Failed to write production info"), why);
        m_window.showResult(FlashLoader::Result::Failed,
                            tr("Production info not written: %1").arg(why));
    } else {
        m_window.showResult(FlashLoader::Result::Done,
                            tr("Production info written: %1").arg(text));
    }
    ui->pushButton_Back->click();
}

void ProductionPage::secureCommandClicked()
{
    if (m_gate->busy())
        return;
    uint32_t nonce = 0;
    std::unique_ptr<UnitJob> record;
    WindowRecords &records = *m_window.records();
    {
        WorkGate::Scope work(*m_gate, "nonce");
        if (!work)
            return;
        // Recorded before the nonce is asked for, or not done at all.
        record = records.begin(UnitRecord::Job::SecureCommand, QString());
        if (!record)
            return;
        record->record().detail = ui->comboBox_secure_cmd->currentText();
        if (!comm->GetNonce(nonce, comm->timing().readMs)) {
            records.finish(std::move(record),
                           comm->cancelled() ? UnitRecord::Result::CutShort
                                             : UnitRecord::Result::Failed,
                           tr("no nonce: %1").arg(comm->failureReason()));
            if (!comm->cancelled())
                m_window.warn(tr("Failed authenticating"));
            return;
        }
    }
    const QString nonceText = ProductionInfo::nonceText(nonce);
    // The key belongs to this nonce: a mistyped key is asked for again, so the operator does not
    // have to obtain a key for a new one.
    const QString label = tr("Nonce %1: type the unlock key").arg(nonceText);
    QString typed = nonceText;
    quint32 key = 0;
    for (;;) {
        bool accepted = false;
        typed = QInputDialog::getText(&m_window, tr("Please insert unlock key"), label,
                                      QLineEdit::Normal, typed, &accepted);
        if (!accepted) {
            records.finish(std::move(record), UnitRecord::Result::CutShort,
                           tr("no unlock key given"));
            return;
        }
        if (ProductionInfo::parseUnlockKey(typed, &key))
            break;
        // Nothing goes to the motor; the dialog comes again with the text as typed, to correct.
        m_window.warn(QStringLiteral("Not a hex number"));
    }
    const uint8_t code = uint8_t(ui->comboBox_secure_cmd->currentIndex() + 1);
    WorkGate::Scope work(*m_gate, "secure command");
    if (!work)
        return;
    record->record().detail = ui->comboBox_secure_cmd->currentText();
    if (comm->ExecuteSecureCmd(key, code, comm->timing().readMs)) {
        records.finish(std::move(record), UnitRecord::Result::Done, tr("executed"));
        m_window.showResult(
            FlashLoader::Result::Done,
            tr("Secure command executed: %1").arg(ui->comboBox_secure_cmd->currentText()));
        return;
    }
    records.finish(std::move(record),
                   comm->cancelled() ? UnitRecord::Result::CutShort : UnitRecord::Result::Failed,
                   comm->cancelled() ? tr("left before the motor answered")
                                     : comm->failureReason());
    if (comm->cancelled())
        return;
    m_window.warn(QStringLiteral("Secure command failed to execute"), comm->failureReason());
    // A refused key is the usual cause: the key must be the one for this nonce, and the next
    // try asks for a new nonce.
    const bool refused = comm->lastOutcome() == ZelCommunication::Outcome::ErrorReply;
    m_window.showResult(
        FlashLoader::Result::Failed,
        refused ? tr("Secure command not executed: the motor refused the key for nonce %1 (%2). "
                     "Get the unlock key for the nonce shown and try again: each try asks "
                     "for a new nonce.")
                      .arg(nonceText, comm->failureReason())
                : tr("Secure command not executed: %1. Check the cables and power, then try "
                     "again.")
                      .arg(comm->failureReason()));
}
