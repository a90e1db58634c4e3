#pragma once

// What every test of the window starts from: a fresh stand-in bus that keeps its records, a
// simulated motor on it, the window and the answerer of its modal boxes; and the questions the
// tests ask of the bus afterwards.

#include "flashloader.h"
#include "modalanswerer.h"
#include "motorsimulator.h"
#include "simcanbus.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class WindowFixture
{
public:
    static const char AdminPassword[];
    static const QString CommError;
    static const QString PcanWarning;
    static const QString CablesWarning;
    static const QByteArray MotorVersion;

    // Call from the test's initTestCase, init and cleanup.
    static void initTestCase();
    void init(const QString &busPrefix);
    void cleanup();

    // Creates the window and gives its link `timing`: limits short enough that a test lets a
    // silent motor's waits pass quickly, long enough that a prompt one always answers in time
    // (also under the sanitizers and with the suite running side by side).
    void createWindow(const QString &admin = QString());
    static ZelCommunication::Timing quickTiming();
    // A motor in its application, answering at once, with known identity texts.
    void startMotor(int bitRate);
    // What an operator does on the connection page.
    void selectBitRate(int bitRate);
    void openConfiguration();
    // The page the state machine shows.
    int currentPage() const { return ui->tabWidget->currentIndex(); }

    // Boot-mode requests on the motor's identifier, and bootloader blocks of one command.
    int bootRequests(uint32_t id = 0x12) const;
    int blocksSent(CmdType command) const;
    int resetsSent() const { return blocksSent(CMD_TYPE_BOOT); }

    // Presses Abort on the window's busy dialog; false when none is up.
    bool pressAbort() const;

    // Runs action once, from the event loop (inside the window's waits too), as soon as cond()
    // holds; looked at as each frame goes on the bus and every few milliseconds until cleanup.
    void onceWhen(std::function<bool()> cond, std::function<void()> action);
    // The same, checked as each frame goes on the bus: in step with the exchange, however late
    // a busy machine runs the test's timers.
    void onceOnBus(std::function<bool()> cond, std::function<void()> action);

    // Runs the application's event loop until something ends it; returns its exit code, or 99
    // when it is still running after limitMs, so that a leave that fails cannot hang the test.
    static int runEventLoop(int limitMs = 10000);

    QString iface;
    ZelCommunication::Timing timing = quickTiming();
    SimCanBus *bus = nullptr;
    std::unique_ptr<MotorSimulator> motor;
    std::unique_ptr<FlashLoader> window;
    Ui_FlashLoader *ui = nullptr;
    std::unique_ptr<ModalAnswerer> modals;

private:
    std::vector<std::unique_ptr<QTimer>> m_pollers;
    std::vector<QMetaObject::Connection> m_watchers;
};
