#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "zelparams.h"

#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cstdint>
#include <memory>

class CanMessageLog;
class CoilTraces;
class DeferredTexts;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QPushButton;
class QState;
class QStateMachine;
class TelemetryMonitor;
class Ui_FlashLoader;
class WorkGate;
class ZelChartADC;
class ZelCommunication;

QT_CHARTS_USE_NAMESPACE

// The tool's one window: owns the form, the device link, the parameter store and the coil-test
// chart, and walks the operator through its pages with a state machine.
class FlashLoader : public QMainWindow
{
    Q_OBJECT
public:
    // Pages of the form's tab widget, chosen only by the state machine.
    enum Page {
        PageConnection = 0,
        PageAction = 1,
        PageMotorControl = 2,
        PageProduction = 3,
        PageFlashing = 4,
        PageParameters = 5,
        PageCoilTest = 6,
    };

    explicit FlashLoader(QString admin_parameter, QWidget *parent = nullptr);
    ~FlashLoader() override;

    bool AreLockedFeaturesEnabled() { return pass_param_correct; }
    void EnableLockedFeatures(bool enable);
    int GetGridRowCount();
    QGridLayout *GetGridLayout() { return param_grid; }

    // The parameters page (params/parameterspage.cpp).
    void gui_AddParam(QString &key, ZelParam &param);
    void gui_AddSpacer();
    void gui_ParamsClear();
    void ReadParameters();

    // For the pages' helpers and the tests: the parts the window owns.
    Ui_FlashLoader *form() const { return ui; }
    ZelCommunication *link() const { return comm; }
    ZelParams *paramStore() const { return store; }
    ZelChartADC *coilChart() const { return chart; }
    bool bootCommSent() const { return boot_comm_sent; }
    // The last refresh or download found the motor without an application.
    bool motorWithoutApplication() const { return m_noApplication; }
    bool adminOffline() const { return AdminMode_CommunicationOffline; }
    // The workflows' turn-taking on the link (see WorkGate).
    WorkGate *workGate() const { return m_gate; }
    // The status bar's resting line, shown whenever no detail is (demo mode names itself there).
    void setRestingStatus(const QString &text);
    QString connectionStatus() const;
    // The countdown of a motor restarting after an upgrade or a parameter write.
    QTimer *rebootTimer() { return &timer_reboot; }
    // The motor-control page's poll and the coil test's traces.
    QTimer *pollTimer() { return &timer_poll; }
    DeferredTexts *telemetryTexts() const { return m_pageTexts; }
    CoilTraces *coilTraces() const { return m_coilTraces.get(); }

signals:
    void firmwareFileProcessed();
    void deviceConnectionOpened_boot();
    void deviceConnectionOpened_control();
    void deviceConnectionOpened_coil_test();

public:
    // Not slots: no widget of these names exists, and the name-based auto-connection would warn.
    void on_loadButtonAppV_clicked();
    void on_loadButtonBootV_clicked();
    void on_state_enetered(int page);
    // Every received frame but the bootloader's replies (control/motorcontrolpage.cpp), and the
    // coil-test traces among them (control/coiltestpage.cpp).
    void on_canResponse(uint16_t CANID, QByteArray &data);
    void HandleMotorCoil(int coil, QByteArray &data);

public slots:
    void GenerateProductionInfoString();

private slots:
    void on_pushButtonProdInfoWrite_clicked();
    void on_pushButton_ExecuteSecureCmd_clicked();
    void on_loadParamsFileButton_clicked();
    void on_SendParametersButton_clicked();
    void oncheckbox_filter_clicked(int state);
    void on_pushButtonEncrypt_clicked();
    void on_browseButton_clicked();
    void on_flashButton_clicked();
    void on_upgradeButton_clicked();
    void on_refresh_btn_clicked();
    void on_pushButton_openConfiguration_clicked();
    void on_pushButton_openControl_clicked();
    void on_pushButton_open_coil_test_clicked();
    void on_pushButton_autoDetect_clicked();
    void on_pushButton_start_clicked();
    void on_pushButton_CoilTestInit_clicked();
    void on_checkBoxEnable_1A_stateChanged(int);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // How the operator asked to leave while a workflow was under way.
    enum class Leave { None, Close, Exit };

    QLineSeries *initSeries(QColor color, int width, QString name);
    void buildStateMachine();
    void buildChart();
    void onFinish();
    // Leaving while a workflow waits: stop it, and leave once it has ended (finishLeaving).
    void requestLeave(Leave how);
    void finishLeaving();
    // Sends a motor that this run put into its bootloader back to its application, reopening the
    // link at the rate where it was put there if need be. releaseMotor() runs it as a workflow of
    // its own; releaseMotorLocked() inside the workflow that already holds the link. False when
    // the motor is still to be released (the workflow was cancelled first).
    void releaseMotor();
    bool releaseMotorLocked();
    // The connection page's checks, shared by its open handlers.
    bool canPluginAvailable();
    // Closes and reopens the link at bitRate; a motor left in its bootloader at another rate (or
    // always, with releaseFirst) is released first.
    bool reopenLink(uint32_t bitRate, bool releaseFirst = false);
    void warn(const QString &text, const QString &detail = QString());
    // The status bar: details of what just went wrong for a while, the line it rests on (demo
    // mode's), and the connection's state on its right at all times.
    void showStatusDetail(const QString &text);
    void updateConnectionStatus();
    void rememberConnectionSettings();
    void restoreConnectionSettings();
    // The flashing page's progress log, its download progress and its reboot countdown.
    void buildFlashingPage();
    void enterFlashingPage();
    void logFlashProgress(const QString &text);
    void onDownloadProgress(int offset, int total);
    void rebootTick();
    void stopRebootCountdown();
    // While a countdown runs, nothing that would talk to the restarting motor can be clicked.
    void setCountdownLocks(bool counting);
    // Leaving while a download or upgrade runs leaves the motor without firmware: asked first.
    bool confirmLeavingFlashJob();
    // The parameters page's read inside a workflow that already holds the link; its reset
    // countdown; whether the last read heard the motor.
    void readParametersLocked();
    void paramsResetTick();
    bool m_paramsReadAnswered = false;
    // The motor-control page's poll; the coil test's chart refresh and its buttons, which wait
    // while a coil command does.
    void sendMotorPoll();
    void stopMotorPoll();
    void refreshCoilChart();
    void setCoilTestControlsEnabled(bool enabled);

    QSettings settings;
    QByteArray enckey;
    QString password;
    bool pass_param_correct = false;
    bool AdminMode_CommunicationOffline = false;
    uint32_t downloaded_flash_size = 0x20000;
    uint32_t wait_secs_to_boot = 15;
    bool boot_comm_sent = false;
    bool filter_checkbox_first_checked = false;
    QStateMachine *machine = nullptr;
    QState *state_connection = nullptr;
    QState *state_action = nullptr;
    QState *state_action_choose = nullptr;
    QState *state_motorcontrol = nullptr;
    QState *state_production = nullptr;
    QState *state_flashing = nullptr;
    QState *state_parameters = nullptr;
    QState *state_coiltest = nullptr;
    QState *state_finish = nullptr;
    QTimer timer_poll;
    QTimer timer_reboot;
    quint32 reboot_cnt = 0;
    Ui_FlashLoader *ui = nullptr;
    ZelCommunication *comm = nullptr;
    QFile m_fwFile;
    QStringList param_groups_filter;
    QMap<QString, QList<int> *> params_group_rows;
    ZelParams *store = nullptr;
    QGridLayout *param_grid = nullptr;
    ZelChartADC *chart = nullptr;
    QLineSeries *coil1A = nullptr, *coil1B = nullptr, *coil1C = nullptr;
    QLineSeries *coil2A = nullptr, *coil2B = nullptr, *coil2C = nullptr;
    QLineSeries *coil3A = nullptr, *coil3B = nullptr, *coil3C = nullptr;
    QLineSeries *coil4A = nullptr, *coil4B = nullptr, *coil4C = nullptr;
    QValueAxis *axisX = nullptr;
    QValueAxis *axisY = nullptr;
    // Telemetry with its staleness (TimeEnd1 ... TimeEnd9), the message log (can_stat) and the
    // coil traces (coil_cnt1 ... coil_cnt4).
    std::unique_ptr<TelemetryMonitor> m_telemetry;
    std::unique_ptr<CanMessageLog> m_canLog;
    DeferredTexts *m_pageTexts = nullptr; // what the frames show, at the display's pace
    std::unique_ptr<CoilTraces> m_coilTraces;
    QTimer m_coilRefresh;
    // The form's alignment of the application version, restored when the offline banner goes.
    Qt::Alignment m_appVersionAlignment;
    WorkGate *m_gate = nullptr;
    QLabel *m_connectionStatus = nullptr;
    QString m_restingStatus;
    Leave m_leave = Leave::None;
    // A release is part of leaving: a close arriving meanwhile does not cut it short.
    bool m_releasing = false;
    // The bit rate at which the motor was put into its bootloader.
    uint32_t m_bootBitRate = 0;
    bool m_noApplication = false;
    // The flashing page: its Cancel button, a download or upgrade under way, and how it went.
    QPushButton *m_cancelDownload = nullptr;
    bool m_flashJob = false;
    bool m_downloadCancelled = false;
    bool m_chunksAcknowledged = false;
    QElapsedTimer m_downloadClock;
    QString m_upgradeText;
};
