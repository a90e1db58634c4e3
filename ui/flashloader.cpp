#include "flashloader.h"

#include "actionpage.h"
#include "adminaccess.h"
#include "coiltestpage.h"
#include "connectionpage.h"
#include "flashingpage.h"
#include "historyview.h"
#include "motorcontrolpage.h"
#include "parameterspage.h"
#include "productionpage.h"
#include "tracedock.h"
#include "ui_flashloader.h"
#include "uilog.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <QAbstractTransition>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>

#include <functional>

namespace {
// A button's transition that is taken only while `allowed` holds.
class GuardedTransition : public QSignalTransition
{
public:
    GuardedTransition(QPushButton *button, std::function<bool()> allowed)
        : QSignalTransition(button, &QPushButton::clicked)
        , m_allowed(std::move(allowed))
    {}

protected:
    bool eventTest(QEvent *event) override
    {
        return QSignalTransition::eventTest(event) && m_allowed();
    }

private:
    std::function<bool()> m_allowed;
};
} // namespace

Q_LOGGING_CATEGORY(lcUi, "zel.ui")

FlashLoader::FlashLoader(QString admin_parameter, QWidget *parent)
    : QMainWindow(parent)
    , enckey(ZelParamFile::parameterFileKey())
    , password(AdminAccess::password())
{
    pass_param_correct = AdminAccess::granted(admin_parameter);

    // The frame and the connection page: the first paint shows nothing else. The other pages
    // follow right after it, or when something needs them first (ensureForm).
    ui = new Ui_FlashLoader;
    ui->setupShell(this);
    ui->groupBox_control->hide();
    ui->tabWidget->tabBar()->hide();
    ui->pushButton_Back->hide();

    comm = new ZelCommunication;
    store = new ZelParams;
    m_gate = new WorkGate(comm, this);
    m_records = std::make_unique<WindowRecords>(*this);

    m_connection = std::make_unique<ConnectionPage>(*this);
    m_action = std::make_unique<ActionPage>(*this);
    m_flashing = std::make_unique<FlashingPage>(*this);
    m_parameters = std::make_unique<ParametersPage>(*this);
    m_production = std::make_unique<ProductionPage>(*this);
    m_motorControl = std::make_unique<MotorControlPage>(*this);
    m_coilTest = std::make_unique<CoilTestPage>(*this);

    buildStateMachine();

    connect(comm, &ZelCommunication::on_canResponse, this, &FlashLoader::on_canResponse);
    // A lost adapter is named at once, not only when the next exchange fails.
    connect(comm, &ZelCommunication::adapterLost, this, [this](const QString &problem) {
        updateConnectionStatus();
        showStatusDetail(tr("The CAN adapter is lost (%1). Reconnect it, then press Open "
                            "Configuration on the connection page.")
                             .arg(problem));
    });
    // Back would leave a page whose workflow still waits for the motor.
    connect(m_gate, &WorkGate::busyChanged, this,
            [this](bool busy) { ui->pushButton_Back->setEnabled(!busy); });
    connect(m_gate, &WorkGate::idle, this, [this] {
        if (m_leave != Leave::None)
            QTimer::singleShot(0, this, &FlashLoader::finishLeaving);
    });
    // However the application is asked to quit, a motor left in its bootloader is released once
    // the event loop has ended (nested waits cannot run before).
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &FlashLoader::releaseMotor);

    // A page taller than a laptop's screen scrolls inside the window rather than pushing the
    // window, its Back and Exit and its status bar off the screen: the pages sit in a scroll
    // area that fits them to the window where there is room.
    if (auto *bgLayout = ui->frame_bg->layout()) {
        auto *scroll = new QScrollArea(ui->frame_bg);
        scroll->setObjectName(QStringLiteral("pageScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        // The layout hands back the item that held the pages: it is ours to delete.
        delete bgLayout->replaceWidget(ui->tabWidget, scroll);
        scroll->setWidget(ui->tabWidget);
    }
    // The page shown sets the height the pages take; a hidden page's does not (a stack counts
    // every page unless its size is to be ignored), so a short page neither scrolls nor keeps
    // the room a tall one took.
    const auto sizeByCurrentPage = [this](int current) {
        for (int i = 0; i < ui->tabWidget->count(); ++i) {
            const auto policy = i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            ui->tabWidget->widget(i)->setSizePolicy(policy, policy);
        }
        ui->tabWidget->updateGeometry();
    };
    sizeByCurrentPage(ui->tabWidget->currentIndex());
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, sizeByCurrentPage);

    ui->label_LOGO->setPixmap(QPixmap(QStringLiteral(":/img/ico/logo-light.png")));
    ui->label_warning->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));

    ui->groupBox_control->hide();
    ui->frame_coil_test->hide();
    // Admins reach motor control and the coil test from the connection page.
    if (pass_param_correct) {
        ui->groupBox_control->show();
        ui->frame_coil_test->show();
    }

    // The status bar's message shows on a line of its own making: wrapped, never cut short by the
    // connection beside it, and selectable, so that a cause can be copied into a report.
    m_resultLine = new QLabel(this);
    m_resultLine->setObjectName(QStringLiteral("resultLine"));
    m_resultLine->setWordWrap(true);
    m_resultLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_resultLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_resultLine->installEventFilter(this);
    statusBar()->addPermanentWidget(m_resultLine, 1);
    // The operator always sees what the tool is connected to and in which state the motor is.
    m_connectionStatus = new QLabel(this);
    m_connectionStatus->setObjectName(QStringLiteral("connectionStatus"));
    // A long detail on the left must not run under it.
    m_connectionStatus->setAutoFillBackground(true);
    m_connectionStatus->setContentsMargins(8, 0, 0, 0);
    // Nor may a long detail squeeze it: the connection is read in full ("CAN id 0x12", not
    // "CAN id 0x1").
    m_connectionStatus->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    statusBar()->addPermanentWidget(m_connectionStatus);
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString &message) {
        if (message.isEmpty() && !m_restingStatus.isEmpty()) {
            statusBar()->showMessage(m_restingStatus);
            return;
        }
        showOnResultLine(message);
    });
    connect(m_gate, &WorkGate::idle, this, &FlashLoader::updateConnectionStatus);
    connect(ui->comboBox_baud, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FlashLoader::updateConnectionStatus);
    connect(ui->lineEdit_motor_CANID, &QLineEdit::textChanged, this,
            &FlashLoader::updateConnectionStatus);
    connect(ui->checkBox_Extended, &QCheckBox::toggled, this, &FlashLoader::updateConnectionStatus);
    updateConnectionStatus();
    m_traceDock = new TraceDock(*this);
    m_history = new HistoryView(*this);

    machine->start();
}

void FlashLoader::ensureForm()
{
    if (m_formBuilt)
        return;
    m_formBuilt = true;
    // Widgets made under a page that shows would stay hidden. The page the form leaves current
    // shows until the machine enters its first state.
    QWidget *current = ui->tabWidget->currentWidget();
    const bool shown = current->isVisible();
    if (shown)
        current->hide();
    ui->setupPages();
    if (shown)
        current->show();
    // The form's name-based wiring, now that every widget it names exists.
    QMetaObject::connectSlotsByName(this);

    ui->flashButton->hide();
    ui->progressBar->setEnabled(false);
    ui->progressBar->setValue(0);
    ui->frame_locked->hide();

    ui->groupProduction->hide();
    // By signature, as the form's widgets give them: the string follows every edit.
    connect(ui->lineEditProdInfoAppName, SIGNAL(textChanged(const QString &)), this,
            SLOT(GenerateProductionInfoString()));
    connect(ui->dateEditProdInfoDate, SIGNAL(dateChanged(const QDate &)), this,
            SLOT(GenerateProductionInfoString()));
    connect(ui->spinBoxProdInfoSerial, SIGNAL(valueChanged(int)), this,
            SLOT(GenerateProductionInfoString()));
    ui->button_motorcontrol->hide();
    ui->labelBoot->hide();
    ui->lineEditBootVersion->hide();

    // The other enable boxes share 1A's handler, which 1A reaches by its name.
    for (QCheckBox *box : {ui->checkBoxEnable_1B, ui->checkBoxEnable_1C, ui->checkBoxEnable_2A,
                           ui->checkBoxEnable_2B, ui->checkBoxEnable_2C, ui->checkBoxEnable_3A,
                           ui->checkBoxEnable_3B, ui->checkBoxEnable_3C, ui->checkBoxEnable_4A,
                           ui->checkBoxEnable_4B, ui->checkBoxEnable_4C})
        connect(box, &QCheckBox::stateChanged, this,
                &FlashLoader::on_checkBoxEnable_1A_stateChanged);

    buildActionTransitions();
    m_action->formBuilt();
    m_flashing->formBuilt();
    m_motorControl->formBuilt();
}

Ui_FlashLoader *FlashLoader::form()
{
    ensureForm();
    return ui;
}

bool FlashLoader::event(QEvent *event)
{
    // The pages not shown yet are built right after the first paint. No control of any page may
    // then be squeezed out of sight: working that out styles every page, so it waits as well.
    if (event->type() == QEvent::Paint && !m_minimumFitted) {
        m_minimumFitted = true;
        QTimer::singleShot(0, this, [this] {
            ensureForm();
            // The layouts above the pages learn of their new contents in posted requests: the
            // window's minimum counts only with them.
            ui->tabWidget->updateGeometry();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            setMinimumSize(minimumSizeHint());
        });
    }
    return QMainWindow::event(event);
}

bool FlashLoader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_resultLine && event->type() == QEvent::Resize)
        fitResultLine();
    return QMainWindow::eventFilter(watched, event);
}

void FlashLoader::warn(const QString &text, const QString &detail)
{
    if (detail.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // The cause, where it is known, under the message the operator knows.
    showStatusDetail(detail);
    QMessageBox box(QMessageBox::Warning, tr("Error"), text, QMessageBox::Ok, this);
    box.setInformativeText(detail);
    box.exec();
}

void FlashLoader::showStatusDetail(const QString &text)
{
    constexpr int DetailShownMs = 20000;
    statusBar()->showMessage(text, DetailShownMs);
}

void FlashLoader::showResult(Result result, const QString &text)
{
    qCInfo(lcUi).noquote() << (result == Result::Done ? "done:" : "failed:") << text;
    // A result stays until something else is said (clearing may bring the resting line back).
    statusBar()->clearMessage();
    m_result = result;
    m_resultText = text;
    statusBar()->showMessage(text);
    // The bar says nothing new when it said this already.
    showOnResultLine(statusBar()->currentMessage());
}

QString FlashLoader::resultLine() const
{
    return m_resultLine->text();
}

void FlashLoader::showOnResultLine(const QString &message)
{
    const bool isResult = m_result && message == m_resultText && !message.isEmpty();
    if (!isResult)
        m_result.reset();
    QString shown = message;
    QString style;
    if (isResult && *m_result == Result::Done) {
        shown = tr("\u2714 Done: %1").arg(message);
        style = QStringLiteral("QLabel { color: #0b3d0b; background: #8fd18f; padding: 2px 6px; }");
    } else if (isResult) {
        shown = tr("\u2716 Failed: %1").arg(message);
        style = QStringLiteral("QLabel { color: #ffffff; background: #b3261e; padding: 2px 6px; }");
    }
    m_resultLine->setText(shown);
    m_resultLine->setToolTip(shown.size() > 60 ? shown : QString());
    m_resultLine->setStyleSheet(style);
    fitResultLine();
}

void FlashLoader::fitResultLine()
{
    // A label that wraps inside a status bar is not given the height its lines need by the
    // bar's layout: it asks for it at the width it has.
    const int width = m_resultLine->width();
    m_resultLine->setMinimumHeight(width > 0 ? qMax(m_resultLine->heightForWidth(width), 0) : 0);
}

void FlashLoader::setRestingStatus(const QString &text)
{
    m_restingStatus = text;
    statusBar()->showMessage(text);
}

QString FlashLoader::connectionStatus() const
{
    QStringList parts;
    parts << QStringLiteral("%1 %2").arg(ZelCommunication::canPlugin(),
                                         ZelCommunication::canInterface());
    const QString lost = comm->adapterProblem();
    parts << (!comm->isOpen()   ? tr("not connected")
              : !lost.isEmpty() ? tr("adapter lost: %1").arg(lost)
                                : tr("%1 kbit/s").arg(comm->bitRate() / 1000));
    parts << tr("CAN id %1, %2-bit frames")
                 .arg(ui->lineEdit_motor_CANID->text())
                 .arg(ui->checkBox_Extended->isChecked() ? 29 : 11);
    parts << (!boot_comm_sent          ? tr("motor not in its bootloader")
              : !m_bootloaderAnswered ? tr("boot-mode request sent, no answer yet")
              : m_noApplication       ? tr("motor in its bootloader, no application")
                                      : tr("motor in its bootloader"));
    if (pass_param_correct)
        parts << tr("admin mode");
    return parts.join(QStringLiteral(" | "));
}

void FlashLoader::updateConnectionStatus()
{
    m_connectionStatus->setText(connectionStatus());
    // A label's size hint never falls below its minimum: cleared first, the width follows a
    // shorter text too, and leaves the result line the room.
    m_connectionStatus->setMinimumWidth(0);
    m_connectionStatus->setMinimumWidth(m_connectionStatus->sizeHint().width());
}

FlashLoader::~FlashLoader()
{
    // The machine must not react to widgets dying with the form.
    machine->stop();
    // The pages use the form and the link to their end.
    m_coilTest.reset();
    m_motorControl.reset();
    m_production.reset();
    m_parameters.reset();
    m_flashing.reset();
    m_action.reset();
    m_connection.reset();
    delete ui;
    delete comm;
    delete store;
}

void FlashLoader::setBootCommSent(bool sent)
{
    boot_comm_sent = sent;
    // A request (again) or a release: what answered before says nothing of what follows.
    m_bootloaderAnswered = false;
    updateConnectionStatus();
}

void FlashLoader::setBootloaderAnswered(bool answered)
{
    m_bootloaderAnswered = answered;
    updateConnectionStatus();
}

void FlashLoader::setMotorWithoutApplication(bool without)
{
    m_noApplication = without;
    updateConnectionStatus();
}

ActionPage *FlashLoader::actionPage()
{
    ensureForm();
    return m_action.get();
}

FlashingPage *FlashLoader::flashingPage()
{
    ensureForm();
    return m_flashing.get();
}

ParametersPage *FlashLoader::parametersPage()
{
    ensureForm();
    return m_parameters.get();
}

ProductionPage *FlashLoader::productionPage()
{
    ensureForm();
    return m_production.get();
}

MotorControlPage *FlashLoader::motorControlPage()
{
    ensureForm();
    return m_motorControl.get();
}

CoilTestPage *FlashLoader::coilTestPage()
{
    ensureForm();
    return m_coilTest.get();
}

ZelChartADC *FlashLoader::coilChart()
{
    return coilTestPage()->chart();
}

CoilTraces *FlashLoader::coilTraces()
{
    return coilTestPage()->traces();
}

void FlashLoader::buildStateMachine()
{
    machine = new QStateMachine(this);
    state_connection = new QState(machine);
    state_action = new QState(machine);
    state_finish = new QState(machine);
    state_action_choose = new QState(state_action);
    state_motorcontrol = new QState(state_action);
    state_production = new QState(state_action);
    state_flashing = new QState(state_action);
    state_parameters = new QState(state_action);
    state_coiltest = new QState(state_action);

    const QPair<QState *, int> pages[] = {
        {state_connection, PageConnection},     {state_action_choose, PageAction},
        {state_motorcontrol, PageMotorControl}, {state_production, PageProduction},
        {state_flashing, PageFlashing},         {state_parameters, PageParameters},
        {state_coiltest, PageCoilTest},
    };
    for (const auto &p : pages) {
        const int page = p.second;
        connect(p.first, &QState::entered, this, [this, page] { on_state_enetered(page); });
    }
    connect(state_finish, &QState::entered, this, &FlashLoader::onFinish);
    // A countdown left running would click Back on whatever page the operator has since chosen.
    connect(state_flashing, &QState::exited, m_flashing.get(), &FlashingPage::stopCountdown);
    connect(state_flashing, &QState::exited, m_flashing.get(), &FlashingPage::endRecord);
    connect(state_parameters, &QState::exited, m_parameters.get(), &ParametersPage::stopCountdown);
    // The motor must not go on getting control messages from a page the operator has left.
    connect(state_motorcontrol, &QState::exited, m_motorControl.get(), &MotorControlPage::stopPoll);

    QPushButton *back = ui->pushButton_Back;
    QPushButton *exit = ui->pushButton_Exit;
    state_connection->addTransition(this, &FlashLoader::deviceConnectionOpened_boot, state_action);
    state_connection->addTransition(this, &FlashLoader::deviceConnectionOpened_control,
                                    state_motorcontrol);
    state_connection->addTransition(this, &FlashLoader::deviceConnectionOpened_coil_test,
                                    state_coiltest);
    state_connection->addTransition(exit, &QPushButton::clicked, state_finish);
    state_action_choose->addTransition(back, &QPushButton::clicked, state_connection);
    state_action_choose->addTransition(exit, &QPushButton::clicked, state_finish);
    state_motorcontrol->addTransition(back, &QPushButton::clicked, state_connection);
    state_motorcontrol->addTransition(exit, &QPushButton::clicked, state_finish);
    state_production->addTransition(back, &QPushButton::clicked, state_action_choose);
    // Operators expect Exit to work on every page, the production page included.
    state_production->addTransition(exit, &QPushButton::clicked, state_finish);
    state_flashing->addTransition(back, &QPushButton::clicked, state_action_choose);
    // During a download or upgrade, Exit first asks (FlashingPage) and leaves only then.
    auto *exitFlashing = new GuardedTransition(exit, [this] { return !m_flashing->jobRunning(); });
    exitFlashing->setTargetState(state_finish);
    state_flashing->addTransition(exitFlashing);
    state_parameters->addTransition(back, &QPushButton::clicked, state_action_choose);
    state_parameters->addTransition(exit, &QPushButton::clicked, state_finish);
    state_coiltest->addTransition(back, &QPushButton::clicked, state_connection);
    state_coiltest->addTransition(exit, &QPushButton::clicked, state_finish);

    state_action->setInitialState(state_action_choose);
    machine->setInitialState(state_connection);
}

void FlashLoader::buildActionTransitions()
{
    state_action_choose->addTransition(ui->button_production, &QPushButton::clicked,
                                       state_production);
    state_action_choose->addTransition(ui->button_flashing, &QPushButton::clicked, state_flashing);
    state_action_choose->addTransition(ui->button_parameters, &QPushButton::clicked,
                                       state_parameters);
}

void FlashLoader::EnableLockedFeatures(bool enable)
{
    ensureForm();
    ui->frame_locked->setVisible(enable);
    ui->groupProduction->setVisible(enable);
    ui->button_production->setVisible(enable);
    ui->button_motorcontrol->setVisible(enable);
    ui->labelBoot->setVisible(enable);
    ui->lineEditBootVersion->setVisible(enable);
    on_refresh_btn_clicked();
}

int FlashLoader::GetGridRowCount()
{
    return GetGridLayout()->rowCount();
}

QGridLayout *FlashLoader::GetGridLayout()
{
    ensureForm();
    return m_parameters->grid();
}

void FlashLoader::on_state_enetered(int page)
{
    // Built while its page is hidden, so that its widgets show with it.
    if (page != PageConnection)
        ensureForm();
    ui->tabWidget->setCurrentIndex(page);
    ui->pushButton_Back->show();

    switch (page) {
    case PageConnection:
        ui->pushButton_Back->hide();
        // Another motor may be connected from here: a record waiting for a reading gets none.
        m_records->forgetAwaited();
        break;
    case PageAction:
        // A motor-control poll never outlives its page.
        if (ui->pushButton_start->text() != QLatin1String("START"))
            m_motorControl->stopPoll();
        ui->button_motorcontrol->hide();
        if (pass_param_correct)
            EnableLockedFeatures(true);
        ui->lineEditAppVersion->setFocus();
        // An Abort of the first refresh ends the entry's refreshes.
        if (!pass_param_correct || !m_action->refreshCutShort())
            on_refresh_btn_clicked();
        break;
    case PageMotorControl:
        m_motorControl->enter();
        break;
    case PageProduction:
        m_production->enter();
        break;
    case PageFlashing:
        m_flashing->enter();
        break;
    case PageParameters:
        m_parameters->enter();
        break;
    case PageCoilTest:
        m_coilTest->enter();
        on_refresh_btn_clicked();
        break;
    default:
        break;
    }
}

void FlashLoader::releaseMotor()
{
    if (!boot_comm_sent)
        return;
    WorkGate::Scope work(*m_gate, "release");
    if (work)
        releaseMotorLocked();
}

bool FlashLoader::releaseMotorLocked()
{
    // Only a motor this tool put into its bootloader is sent back to its application.
    if (!boot_comm_sent)
        return true;
    if (comm->cancelled())
        return false; // leaving releases it, once the cancelled workflow has ended
    m_releasing = true;
    if (!comm->isOpen() || comm->bitRate() != m_bootBitRate) {
        comm->CloseZelMotor();
        comm->OpenZelMotor(m_bootBitRate);
    }
    const bool reset = comm->ResetDevice();
    m_releasing = false;
    // A reset cut short by the application quitting is sent again once its event loop has ended;
    // one that got no answer is not repeated.
    boot_comm_sent = !reset && comm->cancelled();
    if (!reset && comm->lastOutcome() == ZelCommunication::Outcome::ErrorReply &&
        comm->lastErrorCode() == Frame::CMD_ERROR_APPLICATION_NOT_FOUND)
        qCDebug(lcUi) << "ZEL: the motor has no application: it stays in its bootloader";
    else if (!reset)
        qCDebug(lcUi) << "ZEL: the motor did not acknowledge its reset at" << m_bootBitRate
                      << "bit/s:" << comm->failureReason();
    return !boot_comm_sent;
}

void FlashLoader::requestLeave(Leave how)
{
    if (how == Leave::Exit || m_leave == Leave::None)
        m_leave = how;
    if (!m_releasing)
        m_gate->cancel();
}

void FlashLoader::askBetweenBlocks(QObject *context, std::function<void()> ask)
{
    if (!comm->sendingBlock()) {
        ask();
        return;
    }
    // Queued: it runs in the wait for the block's reply, which keeps other exchanges out.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(
        comm, &ZelCommunication::blockSent, context,
        [once, ask] {
            QObject::disconnect(*once);
            ask();
        },
        Qt::QueuedConnection);
}

void FlashLoader::finishLeaving()
{
    if (m_gate->busy() || m_leave == Leave::None)
        return;
    const Leave how = m_leave;
    m_leave = Leave::None;
    if (how == Leave::Exit) {
        releaseMotor();
        QCoreApplication::exit(0);
    } else if (isVisible()) {
        close();
    }
}

void FlashLoader::onFinish()
{
    if (m_gate->busy()) {
        requestLeave(Leave::Exit);
        return;
    }
    releaseMotor();
    QCoreApplication::exit(0);
}

void FlashLoader::closeEvent(QCloseEvent *event)
{
    // The operator is leaving: the motor gets no further control messages, whatever else waits.
    // (Its page is not built before the window first needs it, and with it the poll.)
    if (m_formBuilt)
        m_motorControl->stopPoll();
    // Closing the window leaves the tool just as Exit does: a motor left waiting in its
    // bootloader would not run its application until it is power-cycled. A workflow still
    // waiting for the motor is stopped first; the close follows once it has ended.
    if (m_flashing->jobRunning() && m_leave == Leave::None) {
        if (comm->sendingBlock()) {
            event->ignore();
            askBetweenBlocks(this, [this] { close(); });
            return;
        }
        if (!m_flashing->confirmLeaving()) {
            event->ignore();
            return;
        }
    }
    if (m_gate->busy()) {
        event->ignore();
        requestLeave(Leave::Close);
        return;
    }
    releaseMotor();
    QMainWindow::closeEvent(event);
}
