// The coil-test page: coils switched on and off, a capture started, and its traces drawn.
#include "coilmask.h"
#include "coiltraces.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QCheckBox>

namespace {
std::array<bool, CoilMask::CoilCount>
ticked(const std::array<QCheckBox *, CoilMask::CoilCount> &boxes)
{
    std::array<bool, CoilMask::CoilCount> on{};
    for (size_t i = 0; i < boxes.size(); ++i)
        on[i] = boxes[i]->isChecked();
    return on;
}
} // namespace

void FlashLoader::setCoilTestControlsEnabled(bool enabled)
{
    // While a coil command waits for the motor, a box ticked meanwhile would not reach it.
    ui->groupBox_coil_enable->setEnabled(enabled);
    ui->groupBox_Test->setEnabled(enabled);
}

void FlashLoader::on_checkBoxEnable_1A_stateChanged(int)
{
    WorkGate::Scope work(*m_gate, "coil enable");
    if (!work)
        return;
    const std::array<QCheckBox *, CoilMask::CoilCount> boxes = {
        ui->checkBoxEnable_1A, ui->checkBoxEnable_1B, ui->checkBoxEnable_1C, ui->checkBoxEnable_2A,
        ui->checkBoxEnable_2B, ui->checkBoxEnable_2C, ui->checkBoxEnable_3A, ui->checkBoxEnable_3B,
        ui->checkBoxEnable_3C, ui->checkBoxEnable_4A, ui->checkBoxEnable_4B, ui->checkBoxEnable_4C};
    setCoilTestControlsEnabled(false);
    const bool done = comm->SetCoilEnable(CoilMask::fromTicked(ticked(boxes)));
    setCoilTestControlsEnabled(true);
    // Leaving cut it short: no box for the operator who is on the way out.
    if (!done && !comm->cancelled())
        warn(tr("Failed to enable coil"));
}

void FlashLoader::on_pushButton_CoilTestInit_clicked()
{
    WorkGate::Scope work(*m_gate, "coil test");
    if (!work)
        return;
    m_coilRefresh.stop();
    m_coilTraces->clear();
    const std::array<QCheckBox *, CoilMask::CoilCount> boxes = {
        ui->checkBoxCoil_1A, ui->checkBoxCoil_1B, ui->checkBoxCoil_1C, ui->checkBoxCoil_2A,
        ui->checkBoxCoil_2B, ui->checkBoxCoil_2C, ui->checkBoxCoil_3A, ui->checkBoxCoil_3B,
        ui->checkBoxCoil_3C, ui->checkBoxCoil_4A, ui->checkBoxCoil_4B, ui->checkBoxCoil_4C};
    setCoilTestControlsEnabled(false);
    const bool started = comm->StartCoilTest(CoilMask::fromTicked(ticked(boxes)),
                                             uint16_t(ui->spinBox_SignalTime->value()));
    setCoilTestControlsEnabled(true);
    if (!started && !comm->cancelled())
        warn(tr("Failed to enable coil test"));
}

void FlashLoader::HandleMotorCoil(int coil, QByteArray &data)
{
    if (!m_coilTraces->addSample(coil, data)) {
        qCDebug(lcUi) << "ZEL: trace of coil set" << coil << "dropped:" << data.size() << "bytes";
        return;
    }
    // Drawn with the samples that follow it, at the chart's pace.
    if (!m_coilRefresh.isActive())
        m_coilRefresh.start();
}

void FlashLoader::refreshCoilChart()
{
    // One more turn after the last flush: a turn without new samples ends the stream.
    if (!m_coilTraces->hasPending()) {
        m_coilTraces->settle();
        return;
    }
    m_coilTraces->flush();
    m_coilRefresh.start();
}
