#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QSettings>
#include <QString>

#include "zelparams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ActionPage;
class CoilTestPage;
class ConnectionPage;
class CoilTraces;
class FlashingPage;
class HistoryView;
class MotorControlPage;
class ParametersPage;
class ProductionPage;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QState;
class QStateMachine;
class TraceDock;
class Ui_FlashLoader;
class WindowRecords;
class WorkGate;
class ZelChartADC;
class ZelCommunication;

// The tool's one window: owns the form, the device link, the parameter store and the pages, and
// walks the operator through the pages with a state machine. What a page shows and does is the
// page's (ui/*page.cpp); the window keeps what they share: the link and its turn-taking, the
// motor's state, the status bar, and leaving.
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
    // How the operator asked to leave while a workflow was under way.
    enum class Leave { None, Close, Exit };

    explicit FlashLoader(QString admin_parameter, QWidget *parent = nullptr);
    ~FlashLoader() override;

    bool AreLockedFeaturesEnabled() { return pass_param_correct; }
    void EnableLockedFeatures(bool enable);
    int GetGridRowCount();
    QGridLayout *GetGridLayout();

    // The parameters page's table (ParametersPage).
    void gui_AddParam(QString &key, ZelParam &param);
    void gui_AddSpacer();
    void gui_ParamsClear();
    void ReadParameters();

    // The parts the window owns, for its pages and the tests. form() is the whole form, built
    // now if the window has not needed it yet.
    Ui_FlashLoader *form();
    // The form as far as it is built: the frame and the connection page from the start, the
    // other pages from ensureForm() on. A page keeps it and reaches its widgets once entered.
    Ui_FlashLoader *formAsBuilt() const { return ui; }
    // Builds the pages the first paint does not show, with their wiring; once. The window runs
    // it right after its first paint, or earlier when something needs those pages.
    void ensureForm();
    ZelCommunication *link() const { return comm; }
    ZelParams *paramStore() const { return store; }
    QSettings &settingsStore() { return settings; }
    // The workflows' turn-taking on the link (see WorkGate).
    WorkGate *workGate() const { return m_gate; }
    ConnectionPage *connectionPage() const { return m_connection.get(); }
    // The pages built with ensureForm(), which these run first.
    ActionPage *actionPage();
    FlashingPage *flashingPage();
    ParametersPage *parametersPage();
    ProductionPage *productionPage();
    MotorControlPage *motorControlPage();
    CoilTestPage *coilTestPage();
    // The CAN trace: its ring records from the first connection on, its view is a dock.
    TraceDock *traceDock() const { return m_traceDock; }
    // The unit records of the jobs done from the window, and their view.
    WindowRecords *records() const { return m_records.get(); }
    HistoryView *historyView() const { return m_history; }
    ZelChartADC *coilChart();
    CoilTraces *coilTraces();

    // The motor as this run of the tool left it: put into its bootloader (and at which rate),
    // found without an application; and the admin's offline mode.
    bool bootCommSent() const { return boot_comm_sent; }
    void setBootCommSent(bool sent);
    uint32_t bootBitRate() const { return m_bootBitRate; }
    void setBootBitRate(uint32_t bitRate) { m_bootBitRate = bitRate; }
    bool motorWithoutApplication() const { return m_noApplication; }
    // The bootloader answered since the last boot-mode request: until then the status bar says
    // only that the request went out.
    void setBootloaderAnswered(bool answered);
    void setMotorWithoutApplication(bool without);
    bool adminOffline() const { return AdminMode_CommunicationOffline; }
    void setAdminOffline(bool offline) { AdminMode_CommunicationOffline = offline; }

    // A warning box of the workflow pages; the cause, where known, below it and in the status bar.
    void warn(const QString &text, const QString &detail = QString());
    // The status bar: details of what just went wrong for a while, the line it rests on (demo
    // mode's), and the connection's state on its right at all times.
    void showStatusDetail(const QString &text);
    void setRestingStatus(const QString &text);
    // The end of a job the operator started, on the result line: the status bar's message in
    // full (it wraps, never cut), with a word and a colour that tell success from failure. It
    // stays until the next message or result.
    enum class Result { Done, Failed };
    void showResult(Result result, const QString &text);
    // What the result line says now, its word included.
    QString resultLine() const;
    QString connectionStatus() const;
    void updateConnectionStatus();

    // Sends a motor that this run put into its bootloader back to its application, reopening the
    // link at the rate where it was put there if need be, inside the workflow that holds the
    // link. False when the motor is still to be released (the workflow was cancelled first).
    bool releaseMotorLocked();
    // Leaving while a workflow waits: stop it, and leave once it has ended.
    void requestLeave(Leave how);
    // Runs `ask` (a question to the operator) now, or, while a block's frames go out, once they
    // are all out: a question open in between would hold the rest of the block back for as long
    // as a person takes to answer, and the motor would drop the block.
    void askBetweenBlocks(QObject *context, std::function<void()> ask);
    bool leaving() const { return m_leave != Leave::None; }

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
    // Every received frame but the bootloader's replies: the coil-test traces among them go to
    // the coil test, the rest to the motor-control page.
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
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildStateMachine();
    // The transitions of the action page's buttons, built with that page.
    void buildActionTransitions();
    void onFinish();
    void finishLeaving();
    // releaseMotorLocked() as a workflow of its own.
    void releaseMotor();

    QSettings settings;
    QByteArray enckey;
    QString password;
    bool pass_param_correct = false;
    bool AdminMode_CommunicationOffline = false;
    bool boot_comm_sent = false;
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
    Ui_FlashLoader *ui = nullptr;
    ZelCommunication *comm = nullptr;
    ZelParams *store = nullptr;
    WorkGate *m_gate = nullptr;
    QLabel *m_connectionStatus = nullptr;
    QLabel *m_resultLine = nullptr;
    // The result shown, while the status bar's message is its text.
    std::optional<Result> m_result;
    QString m_resultText;
    void showOnResultLine(const QString &message);
    void fitResultLine();
    TraceDock *m_traceDock = nullptr;
    HistoryView *m_history = nullptr;
    QString m_restingStatus;
    Leave m_leave = Leave::None;
    // A release is part of leaving: a close arriving meanwhile does not cut it short.
    bool m_releasing = false;
    // The bit rate at which the motor was put into its bootloader.
    uint32_t m_bootBitRate = 0;
    bool m_noApplication = false;
    bool m_bootloaderAnswered = false;
    bool m_minimumFitted = false;
    bool m_formBuilt = false;

    std::unique_ptr<ConnectionPage> m_connection;
    std::unique_ptr<ActionPage> m_action;
    std::unique_ptr<FlashingPage> m_flashing;
    std::unique_ptr<ParametersPage> m_parameters;
    std::unique_ptr<ProductionPage> m_production;
    std::unique_ptr<MotorControlPage> m_motorControl;
    std::unique_ptr<CoilTestPage> m_coilTest;
    // Outlives the pages, whose jobs' records it keeps.
    std::unique_ptr<WindowRecords> m_records;
};
