#include "productionpage.h"

#include "actionpage.h"
#include "flashloader.h"
#include "productioninfo.h"
#include "ui_flashloader.h"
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
    ui->spinBoxProdInfoSerial->setValue(
        m_window.settingsStore().value(QStringLiteral("serial"), 0).toInt());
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
    {
        WorkGate::Scope work(*m_gate, "write production info");
        if (!work)
            return;
        written = comm->WriteProductionInfo(text, comm->timing().readMs);
    }
    // The motor may have stored the string before its answer was lost (or the operator left
    // while it was on its way): a serial is never issued twice, so it advances whatever came.
    ui->spinBoxProdInfoSerial->setValue(ui->spinBoxProdInfoSerial->value() + 1);
    m_window.settingsStore().setValue(QStringLiteral("serial"), ui->spinBoxProdInfoSerial->value());
    m_window.settingsStore().setValue(QStringLiteral("app_nane"),
                                      ui->lineEditProdInfoAppName->text());
    if (comm->cancelled())
        return; // leaving: no message, no page change
    if (!written)
        m_window.warn(tr("Failed to write production info"));
    ui->pushButton_Back->click();
}

void ProductionPage::secureCommandClicked()
{
    if (m_gate->busy())
        return;
    uint32_t nonce = 0;
    {
        WorkGate::Scope work(*m_gate, "nonce");
        if (!work)
            return;
        if (!comm->GetNonce(nonce, comm->timing().readMs)) {
            if (!comm->cancelled())
                m_window.warn(tr("Failed authenticating"));
            return;
        }
    }
    const QString nonceText = ProductionInfo::nonceText(nonce);
    bool accepted = false;
    const QString entered =
        QInputDialog::getText(&m_window, tr("Please insert unlock key"), nonceText,
                              QLineEdit::Normal, nonceText, &accepted);
    if (!accepted)
        return;
    quint32 key = 0;
    if (!ProductionInfo::parseUnlockKey(entered, &key)) {
        m_window.warn(QStringLiteral("Not a hex number"));
        return;
    }
    const uint8_t code = uint8_t(ui->comboBox_secure_cmd->currentIndex() + 1);
    WorkGate::Scope work(*m_gate, "secure command");
    if (!work)
        return;
    if (!comm->ExecuteSecureCmd(key, code, comm->timing().readMs) && !comm->cancelled())
        m_window.warn(QStringLiteral("Secure command failed to execute"));
}
