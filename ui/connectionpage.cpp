#include "connectionpage.h"

#include "adapteradvice.h"
#include "busydialog.h"
#include "canadapters.h"
#include "connectionsettings.h"
#include "flashloader.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "workgate.h"
#include "zelcommunication.h"

#include <QBoxLayout>
#include <QCanBus>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>

#include <functional>

namespace {
constexpr uint32_t CoilTestBitRate = 1000000;
const char AdapterPluginKey[] = "connection/adapter_plugin";
const char AdapterInterfaceKey[] = "connection/adapter_interface";

// Asks the plugins for their interfaces only when the list is opened: drivers load then, not at
// start-up.
class AdapterBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;

protected:
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};
} // namespace

ConnectionPage::ConnectionPage(FlashLoader &window)
    : WindowPage(window)
{
    // Enter in the identifier field opens the configuration, as the button does.
    connect(ui->lineEdit_motor_CANID, &QLineEdit::returnPressed, this,
            &ConnectionPage::openConfigurationClicked);
    restoreSettings();
    buildAdapterBox();
}

void ConnectionPage::buildAdapterBox()
{
    auto *row = new QFrame(ui->groupBox_connection_param);
    row->setObjectName(QStringLiteral("frame_adapter"));
    // Framed like the form's rows below it.
    row->setFrameShape(QFrame::StyledPanel);
    row->setFrameShadow(QFrame::Raised);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(ui->frame_26->layout()->contentsMargins());
    auto *label = new QLabel(tr("CAN adapter:"), row);
    label->setMaximumWidth(ui->label_2->maximumWidth());
    label->setMinimumWidth(ui->label_2->sizeHint().width());
    auto *box = new AdapterBox(row);
    box->setObjectName(QStringLiteral("comboBox_adapter"));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->beforePopup = [this] { listAdapters(); };
    layout->addWidget(label);
    layout->addWidget(box, 1);
    auto *settings = static_cast<QBoxLayout *>(ui->groupBox_connection_param->layout());
    settings->insertWidget(0, row);
    // The box's height limit was made for its own rows: it grows by the row added, which would be
    // squeezed with the others otherwise.
    ui->groupBox_connection_param->setMaximumHeight(
        ui->groupBox_connection_param->maximumHeight() + row->sizeHint().height() +
        qMax(settings->spacing(), 0));
    m_adapterBox = box;

    const QString plugin = ZelCommunication::canPlugin();
    const QString iface = ZelCommunication::canInterface();
    box->addItem(CanAdapters::labelOf(plugin, iface), QStringList{plugin, iface});
    showAdapterHint();
    if (ZelCommunication::adapterFromEnvironment()) {
        // The environment names the adapter for this run: shown, not offered.
        box->setEnabled(false);
        const QString why = tr("Set by ZEL_CAN_PLUGIN / ZEL_CAN_INTERFACE for this run.");
        box->setToolTip(why);
        label->setToolTip(why);
        return;
    }
    connect(box, QOverload<int>::of(&QComboBox::activated), this, &ConnectionPage::adapterChosen);
}

void ConnectionPage::listAdapters()
{
    if (m_adaptersListed || !m_adapterBox->isEnabled())
        return;
    m_adaptersListed = true;
    const QStringList current = m_adapterBox->currentData().toStringList();
    QSignalBlocker quiet(m_adapterBox);
    m_adapterBox->clear();
    int selected = -1;
    for (const CanAdapter &adapter : CanAdapters::available()) {
        const QStringList key{adapter.plugin, adapter.iface};
        if (key == current)
            selected = m_adapterBox->count();
        m_adapterBox->addItem(adapter.label, key);
    }
    if (selected < 0) {
        // Remembered, but not reported now (unplugged): kept, so the choice stays visible.
        selected = m_adapterBox->count();
        m_adapterBox->addItem(CanAdapters::labelOf(current.value(0), current.value(1)), current);
    }
    m_adapterBox->setCurrentIndex(selected);
}

void ConnectionPage::adapterChosen(int index)
{
    const QStringList key = m_adapterBox->itemData(index).toStringList();
    if (key.size() != 2)
        return;
    if (key.at(0) == ZelCommunication::canPlugin() && key.at(1) == ZelCommunication::canInterface())
        return;
    // A link in use keeps its adapter: the choice waits for the work to end.
    if (m_gate->busy()) {
        listAdapters();
        const int back = m_adapterBox->findData(
            QStringList{ZelCommunication::canPlugin(), ZelCommunication::canInterface()});
        m_adapterBox->setCurrentIndex(back);
        return;
    }
    {
        WorkGate::Scope work(*m_gate, "choose adapter");
        if (!work)
            return;
        // A motor this run put into its bootloader is released on the adapter that reaches it.
        m_window.releaseMotorLocked();
        comm->CloseZelMotor();
        ZelCommunication::setChosenAdapter(key.at(0), key.at(1));
    }
    QSettings &settings = m_window.settingsStore();
    settings.setValue(QLatin1String(AdapterPluginKey), key.at(0));
    settings.setValue(QLatin1String(AdapterInterfaceKey), key.at(1));
    m_window.showStatusDetail(tr("CAN adapter: %1").arg(m_adapterBox->itemText(index)));
    showAdapterHint();
    emit adapterChanged();
}

void ConnectionPage::showAdapterHint()
{
    // The form's hint names PEAK's adapter; another adapter gets a hint of its own, so the
    // operator of the demo is not sent looking for hardware.
    const QString plugin = ZelCommunication::canPlugin();
    QString hint;
    if (plugin == QLatin1String("simcan"))
        hint = tr("Demo: a simulated motor answers on this adapter (at 125 kbit/s unless "
                  "ZEL_SIM_BITRATE says otherwise); no hardware is needed.");
    else if (plugin != QLatin1String("peakcan"))
        hint = tr("Connect the CAN adapter (%1) to the motor and set the bit rate.")
                   .arg(m_adapterBox->currentText());
    else
        hint = QStringLiteral("Connect PEAK-System CAN adapter to motor and set baudrate "
                              "parameter");
    ui->connection_label->setText(hint);
    ui->connection_label->setToolTip(QString());
}

void ConnectionPage::rememberSettings()
{
    QSettings &settings = m_window.settingsStore();
    settings.setValue(QStringLiteral("connection/bitrate_index"),
                      ui->comboBox_baud->currentIndex());
    settings.setValue(QStringLiteral("connection/canid"), ui->lineEdit_motor_CANID->text());
    settings.setValue(QStringLiteral("connection/extended"), ui->checkBox_Extended->isChecked());
}

void ConnectionPage::restoreSettings()
{
    const QSettings &settings = m_window.settingsStore();
    // The adapter first: everything that opens the link uses it.
    const QString plugin = settings.value(QLatin1String(AdapterPluginKey)).toString();
    if (!plugin.isEmpty())
        ZelCommunication::setChosenAdapter(
            plugin, settings.value(QLatin1String(AdapterInterfaceKey)).toString());
    const QVariant index = settings.value(QStringLiteral("connection/bitrate_index"));
    if (index.isValid() && index.toInt() >= 0 && index.toInt() < ui->comboBox_baud->count())
        ui->comboBox_baud->setCurrentIndex(index.toInt());
    const QVariant canId = settings.value(QStringLiteral("connection/canid"));
    if (canId.isValid())
        ui->lineEdit_motor_CANID->setText(canId.toString());
    const QVariant extended = settings.value(QStringLiteral("connection/extended"));
    if (extended.isValid())
        ui->checkBox_Extended->setChecked(extended.toBool());
}

bool ConnectionPage::canPluginAvailable()
{
    const QStringList installed = QCanBus::instance()->plugins();
    if (installed.contains(ZelCommunication::canPlugin(), Qt::CaseSensitive))
        return true;
    ui->connection_label->setText(QStringLiteral("QCanBus plugin unavailable"));
    const QString detail = tr("The CAN plugin \"%1\" is not installed. Installed: %2.")
                               .arg(ZelCommunication::canPlugin(),
                                    installed.isEmpty() ? tr("none") : installed.join(", "));
    ui->connection_label->setToolTip(detail);
    m_window.showStatusDetail(detail);
    return false;
}

bool ConnectionPage::reopenLink(uint32_t bitRate, bool releaseFirst)
{
    // The link moves away from the rate where this run left the motor in its bootloader, so that
    // motor would stay there until it is power-cycled.
    if ((releaseFirst || bitRate != m_window.bootBitRate()) && !m_window.releaseMotorLocked())
        return false;
    // Closing first makes a newly chosen bit rate take effect.
    comm->CloseZelMotor();
    if (comm->OpenZelMotor(bitRate))
        return true;
    if (!comm->cancelled())
        m_window.warn(
            tr("Couldn't connect to PCAN adapter!\nPlease attach PCAN adapter or close any "
               "programs already using it and then try again."),
            tr("%1 %2 at %3 kbit/s: %4. %5")
                .arg(ZelCommunication::canPlugin(), ZelCommunication::canInterface())
                .arg(bitRate / 1000)
                .arg(comm->openError(), AdapterAdvice::remedy(ZelCommunication::canPlugin(),
                                                              ZelCommunication::canInterface(),
                                                              comm->openError(), bitRate)));
    return false;
}

void ConnectionPage::openConfigurationClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Configuration");
        if (!work || !canPluginAvailable())
            return;
        const uint32_t bitRate =
            ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex());
        if (!ConnectionSettings::parseCanId(ui->lineEdit_motor_CANID->text(), nullptr)) {
            m_window.warn(tr("Wrong CANID"));
            return;
        }
        opened = reopenLink(bitRate);
    }
    if (opened)
        rememberSettings();
    // After the workflow has ended: the page it leads to starts one of its own.
    if (opened)
        emit m_window.deviceConnectionOpened_boot();
}

void ConnectionPage::openControlClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Control");
        if (!work || !canPluginAvailable())
            return;
        // Motor control talks to the motor's application: a motor left in its bootloader is
        // sent back to it first. No boot-mode request follows.
        opened = reopenLink(ConnectionSettings::bitRateForIndex(ui->comboBox_baud->currentIndex()),
                            true);
    }
    if (opened)
        emit m_window.deviceConnectionOpened_control();
}

void ConnectionPage::openCoilTestClicked()
{
    bool opened = false;
    {
        WorkGate::Scope work(*m_gate, "Open Coil Test");
        if (!work || !canPluginAvailable())
            return;
        // The coil test wants the motor's own firmware running, whatever the rate.
        opened = reopenLink(CoilTestBitRate, true);
    }
    if (opened)
        emit m_window.deviceConnectionOpened_coil_test();
}

void ConnectionPage::autoDetectClicked()
{
    WorkGate::Scope work(*m_gate, "auto-detect");
    if (!work)
        return;
    // A motor left in its bootloader does not announce itself.
    if (!m_window.releaseMotorLocked())
        return;
    bool found = false;
    {
        // Up to three listening windows: the window stays painted, and nothing else starts.
        BusyDialog progress(tr("Detecting connection parameters ..."), &m_window);
        connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
        progress.show();
        found = comm->AutoDetect();
        progress.finish();
    }
    QString report = comm->autoDetectReport();
    if (!found && !comm->cancelled() && comm->autoDetectOpenedAdapter()) {
        // A motor without an application waits silently in its bootloader. Asking it means frames
        // at rates that may be wrong for the bus: only on the operator's word.
        const auto answer = QMessageBox::question(
            &m_window, tr("Detect connection parameters"),
            tr("No motor announced itself. Ask for a motor waiting in its bootloader at each bit "
               "rate? Do this only with the motor alone on the bus: frames at a wrong bit rate "
               "disturb other devices."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer == QMessageBox::Yes && !comm->cancelled()) {
            BusyDialog progress(tr("Asking for a motor in its bootloader ..."), &m_window);
            connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
            progress.show();
            found = comm->DetectBootloader();
            progress.finish();
            report += QLatin1Char(' ') + comm->autoDetectReport();
        }
    }
    if (!found) {
        if (!comm->cancelled())
            m_window.warn(tr("Failed to auto detect"), report);
        return;
    }
    if (comm->detectedInBootloader()) {
        // A bootloader tells its rate by answering, but not the motor's CAN id: the field keeps
        // what the operator set.
        const int index = ConnectionSettings::indexForDetectedBitRate(comm->detected_baudrate);
        if (index >= 0)
            ui->comboBox_baud->setCurrentIndex(index);
        const QString text = tr("The motor waits in its bootloader at %1 kbit/s.")
                                 .arg(comm->detected_baudrate / 1000);
        m_window.showStatusDetail(text);
        QMessageBox box(QMessageBox::Information, tr("Detect connection parameters"), text,
                        QMessageBox::Ok, &m_window);
        box.setInformativeText(
            tr("A bootloader does not announce itself, so it was asked for its version at each "
               "bit rate. The bit rate is selected; the CAN id stays as it was. Open "
               "Configuration to flash the motor."));
        box.exec();
        return;
    }
    const QString id = ConnectionSettings::detectedIdText(comm->detected_rx);
    qCDebug(lcUi) << id;
    ui->lineEdit_motor_CANID->setText(id);
    const int index = ConnectionSettings::indexForDetectedBitRate(comm->detected_baudrate);
    if (index < 0) {
        m_window.warn(tr("Detection error"));
        return;
    }
    ui->comboBox_baud->setCurrentIndex(index);
    m_window.showStatusDetail(
        tr("Motor found at %1 kbit/s, CAN id %2.").arg(comm->detected_baudrate / 1000).arg(id));
}
