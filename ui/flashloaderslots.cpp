// The system's given slots and members of the window, kept by their names (the form connects its
// buttons to them by name): each hands its work to the page it belongs to. Those that can be
// called before the window has built its pages build them first (ensureForm).
#include "flashloader.h"

#include "actionpage.h"
#include "coiltestpage.h"
#include "connectionpage.h"
#include "flashingpage.h"
#include "motorcontrolpage.h"
#include "parameterspage.h"
#include "productionpage.h"
#include "zelcommunication.h"

#include <QCanBusFrame>

void FlashLoader::gui_AddParam(QString &key, ZelParam &param)
{
    ensureForm();
    m_parameters->gui_AddParam(key, param);
}

void FlashLoader::gui_AddSpacer()
{
    ensureForm();
    m_parameters->gui_AddSpacer();
}

void FlashLoader::gui_ParamsClear()
{
    ensureForm();
    m_parameters->gui_ParamsClear();
}

void FlashLoader::ReadParameters()
{
    ensureForm();
    m_parameters->ReadParameters();
}

void FlashLoader::on_loadButtonAppV_clicked()
{
    ensureForm();
    m_action->readApplicationVersion();
}

void FlashLoader::on_loadButtonBootV_clicked()
{
    ensureForm();
    m_action->readBootloaderVersion();
}

void FlashLoader::on_canResponse(uint16_t CANID, QByteArray &data)
{
    ensureForm();
    constexpr uint16_t CoilTraceFirstId = 0x41;
    constexpr uint16_t CoilTraceLastId = 0x44;
    // The signal carries the identifier's low 16 bits. A longer one (29 bits, 0x10000041) only
    // shares them with a coil trace or a telemetry message: it is logged, not taken for one.
    const QCanBusFrame *frame = comm->frameHandedOn();
    const bool whole = !frame || frame->frameId() <= 0xFFFF;
    if (whole && CANID >= CoilTraceFirstId && CANID <= CoilTraceLastId)
        HandleMotorCoil(CANID - 0x40, data);
    else
        m_motorControl->frameReceived(CANID, data, whole);
}

void FlashLoader::HandleMotorCoil(int coil, QByteArray &data)
{
    ensureForm();
    m_coilTest->HandleMotorCoil(coil, data);
}

void FlashLoader::GenerateProductionInfoString()
{
    ensureForm();
    m_production->GenerateProductionInfoString();
}

void FlashLoader::on_pushButtonProdInfoWrite_clicked()
{
    m_production->writeClicked();
}

void FlashLoader::on_pushButton_ExecuteSecureCmd_clicked()
{
    m_production->secureCommandClicked();
}

void FlashLoader::on_loadParamsFileButton_clicked()
{
    m_parameters->loadClicked();
}

void FlashLoader::on_SendParametersButton_clicked()
{
    m_parameters->sendClicked();
}

void FlashLoader::oncheckbox_filter_clicked(int state)
{
    m_parameters->oncheckbox_filter_clicked(state);
}

void FlashLoader::on_pushButtonEncrypt_clicked()
{
    m_parameters->encryptClicked();
}

void FlashLoader::on_browseButton_clicked()
{
    m_flashing->browseClicked();
}

void FlashLoader::on_flashButton_clicked()
{
    m_flashing->flashClicked();
}

void FlashLoader::on_upgradeButton_clicked()
{
    m_flashing->upgradeClicked();
}

void FlashLoader::on_refresh_btn_clicked()
{
    m_action->refresh();
}

void FlashLoader::on_pushButton_openConfiguration_clicked()
{
    m_connection->openConfigurationClicked();
}

void FlashLoader::on_pushButton_openControl_clicked()
{
    m_connection->openControlClicked();
}

void FlashLoader::on_pushButton_open_coil_test_clicked()
{
    m_connection->openCoilTestClicked();
}

void FlashLoader::on_pushButton_autoDetect_clicked()
{
    m_connection->autoDetectClicked();
}

void FlashLoader::on_pushButton_start_clicked()
{
    m_motorControl->startClicked();
}

void FlashLoader::on_pushButton_CoilTestInit_clicked()
{
    m_coilTest->startClicked();
}

void FlashLoader::on_checkBoxEnable_1A_stateChanged(int)
{
    m_coilTest->enableBoxChanged();
}
