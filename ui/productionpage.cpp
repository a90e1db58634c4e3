#include "productionpage.h"

#include "actionpage.h"
#include "flashloader.h"
#include "productioninfo.h"
#include "ui_flashloader.h"
#include "unitjob.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QDate>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>

ProductionPage::ProductionPage(FlashLoader &window)
    : WindowPage(window)
{}

void ProductionPage::enter()
{
    ui->dateEditProdInfoDate->setDate(QDate::currentDate());
    // A line database hands the serial out as the string is written; shown is the one it would
    // hand out next, unless another station comes first.
    const bool lineSerial = m_window.records()->lineDb();
    ui->spinBoxProdInfoSerial->setEnabled(!lineSerial);
    ui->spinBoxProdInfoSerial->setValue(
        lineSerial ? int(qMin<qint64>(m_window.records()->nextLineSerial().value_or(0),
                                      ui->spinBoxProdInfoSerial->maximum()))
                   : m_window.settingsStore().value(QStringLiteral("serial"), 0).toInt());
    // The version field may hold a placeholder ("N/A - Aborted"): the name is the last version
    // actually read, or left for the operator to type.
    ui->lineEditProdInfoAppName->setText(m_window.actionPage()->applicationVersionRead());
    GenerateProductionInfoString();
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
    QString text = ui->lineEditProdInfoData->text();
    const auto answer = QMessageBox::question(
        &m_window, tr("Write production data to motor"),
        tr("Setting this data on motor will cause the bootloader to lock the processor. This "
           "means the processor will not respond to programming devices like jLink and developer "
           "will not be able to debug, erase or program with another code!"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;

    bool written = false;
    const bool lineSerial = m_window.records()->lineDb();
    {
        WorkGate::Scope work(*m_gate, "write production info");
        if (!work)
            return;
        // Recorded before anything is sent, or not done at all; the line's serial is taken with
        // the record.
        std::unique_ptr<UnitJob> record =
            m_window.records()->begin(UnitRecord::Job::Production, QString(), lineSerial);
        if (!record)
            return;
        if (lineSerial) {
            const int serial = int(*record->record().serial);
            ui->spinBoxProdInfoSerial->setValue(serial);
            text = ProductionInfo::compose(ui->lineEditProdInfoAppName->text(),
                                           ui->dateEditProdInfoDate->date(), serial);
            ui->lineEditProdInfoData->setText(text);
        } else {
            record->record().serial = ui->spinBoxProdInfoSerial->value();
        }
        record->record().detail = text;
        written = comm->WriteProductionInfo(text, comm->timing().readMs);
        const UnitRecord::Result result = written             ? UnitRecord::Result::Done
                                          : comm->cancelled() ? UnitRecord::Result::CutShort
                                                              : UnitRecord::Result::Failed;
        m_window.records()->finish(std::move(record), result,
                                   written             ? tr("production info written")
                                   : comm->cancelled() ? tr("left during the write")
                                                       : comm->failureReason(),
                                   true);
    }
    // The motor may have stored the string before its answer was lost (or the operator left
    // while it was on its way): a serial is never issued twice, so it advances whatever came.
    // A line's serial was used up when it was handed out.
    if (!lineSerial) {
        ui->spinBoxProdInfoSerial->setValue(ui->spinBoxProdInfoSerial->value() + 1);
        m_window.settingsStore().setValue(QStringLiteral("serial"),
                                          ui->spinBoxProdInfoSerial->value());
    }
    m_window.settingsStore().setValue(QStringLiteral("app_nane"),
                                      ui->lineEditProdInfoAppName->text());
    if (comm->cancelled())
        return; // leaving: no message, no page change
    if (!written)
        m_window.warn(tr("Failed to write production info"),
                      tr("%1. The serial advanced all the same: the motor may have stored it.")
                          .arg(comm->failureReason()));
    else
        m_window.showStatusDetail(tr("Production info written: %1").arg(text));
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
        m_window.showStatusDetail(
            tr("Secure command executed: %1").arg(ui->comboBox_secure_cmd->currentText()));
        return;
    }
    records.finish(std::move(record),
                   comm->cancelled() ? UnitRecord::Result::CutShort : UnitRecord::Result::Failed,
                   comm->cancelled() ? tr("left before the motor answered")
                                     : comm->failureReason());
    if (!comm->cancelled())
        m_window.warn(QStringLiteral("Secure command failed to execute"), comm->failureReason());
}
