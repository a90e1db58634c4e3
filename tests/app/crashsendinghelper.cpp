// Runs the motor poll as the motor-control page does (every millisecond, drive enabled) on the
// stand-in adapter, with the crash reporter installed as the tool installs it, then faults on the
// GUI thread, for tst_crashsending.
//   zel-crash-sending-helper
// The log goes to the default folder (under $HOME) and the box is the tool's own. While the box is
// up, the poll's timer goes on firing; once it has fired often enough, the helper also tries a
// boot-mode request and a bootloader command, prints what went on the bus since the fault and
// closes the box. Results are lines "<key> <value>" on stdout.

#include "simcanbus.h"
#include "startup.h"
#include "zelcommunication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {
const char BusName[] = "crash0";
constexpr uint32_t BitRate = 125000;
constexpr uint16_t MotorId = 0x200;
// Drive enabled, as in the field report.
constexpr uint8_t ModeSelection = 1;
constexpr int16_t ControlValue = 100;
constexpr uint8_t SwEnable = 1;
constexpr uint8_t ControlMode = 2;
constexpr uint8_t DebugMode = 0;

constexpr int PollsBeforeFault = 50;
// Ticks of the poll's timer while the box is up before it is closed: as many as an operator
// reading it for a fifth of a second would let through.
constexpr int TicksWhileBoxUp = 200;
// Caps on the waits for the two counts above; the test fails on the count if one is reached.
constexpr int WaitCapMs = 10000;
// No motor answers: only the command's frames count.
constexpr int CommandTimeoutMs = 20;

struct Counts
{
    int ticks = 0;
    int sent = 0;
};
Counts sBefore;
Counts sAfter;
bool sFaulted = false;
int sFramesAtFault = 0;

void print(const char *key, const QString &value)
{
    std::printf("%s %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

void print(const char *key, int value)
{
    print(key, QString::number(value));
}

int frameCount(SimCanBus &bus, quint32 id, const QByteArray &payload = QByteArray())
{
    int count = 0;
    for (const SimCanBus::Record &record : bus.records())
        if (record.frame.frameId() == id && (payload.isNull() || record.frame.payload() == payload))
            ++count;
    return count;
}

// After the fault, inside the box's event loop.
void reportAndClose(QMessageBox &box, ZelCommunication &link, SimCanBus &bus)
{
    print("box-title", box.windowTitle());
    print("box-text", box.text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    print("after-ticks", sAfter.ticks);
    print("after-polls-sent", sAfter.sent);
    print("after-boot-mode-sent", link.BootModeCtrlPck(MotorId) ? 1 : 0);
    QString version;
    print("after-command-sent", link.ReadBootloaderVersion(version, CommandTimeoutMs) ? 1 : 0);
    print("after-command-failure", link.failureReason());
    print("after-frames", bus.records().size() - sFramesAtFault);
    box.button(QMessageBox::Ok)->click();
}
} // namespace

// Named and not inlined, as a real fault would be.
namespace Crash {
int *volatile nullPointer = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) void nullWrite()
{
    *nullPointer = 1;
}
} // namespace Crash

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Startup::setIdentity();
    Startup::installCrashReporter();

    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", BusName);
    SimCanBus &bus = *SimCanBus::bus(QString::fromLatin1(BusName));
    // Frames go on the wire inside the write: what the link handed over before the fault is on
    // the wire at the fault, so every frame counted after it was sent after it.
    bus.setWriteQueue(false);
    bus.setRecording(true);
    ZelCommunication link;
    if (!link.OpenZelMotor(BitRate)) {
        std::fprintf(stderr, "cannot open the link: %s\n", qPrintable(link.openError()));
        return 4;
    }

    QEventLoop polling;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &link, [&] {
        Counts &counts = sFaulted ? sAfter : sBefore;
        ++counts.ticks;
        if (link.SendMotorPoll(MotorId, ModeSelection, ControlValue, SwEnable, ControlMode,
                               DebugMode, false))
            ++counts.sent;
        if (!sFaulted && sBefore.sent >= PollsBeforeFault)
            polling.quit();
    });
    poll.start(1);
    QTimer::singleShot(WaitCapMs, &polling, &QEventLoop::quit);
    polling.exec();

    const QByteArray pollPayload = ZelCommunication::motorPollPayload(
        ModeSelection, ControlValue, SwEnable, ControlMode, DebugMode);
    print("before-ticks", sBefore.ticks);
    print("before-polls-sent", sBefore.sent);
    print("before-poll-frames", frameCount(bus, MotorId, pollPayload));
    // Nothing runs the event loop in these two: the poll stays out of the count.
    const int framesBeforeBootMode = bus.records().size();
    print("before-boot-mode-sent", link.BootModeCtrlPck(MotorId) ? 1 : 0);
    print("before-boot-mode-frames", bus.records().size() - framesBeforeBootMode);
    QString version;
    link.ReadBootloaderVersion(version, CommandTimeoutMs);
    print("before-command-frames", frameCount(bus, ZelCommunication::BootloaderRxId));

    // Answers the tool's box once the poll's timer has had its chance to send.
    QDeadlineTimer boxCap;
    bool boxSeen = false;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, &link, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!boxSeen) {
            boxSeen = true;
            boxCap.setRemainingTime(WaitCapMs);
        }
        if (sAfter.ticks >= TicksWhileBoxUp || boxCap.hasExpired()) {
            answer.stop();
            reportAndClose(*box, link, bus);
        }
    });
    answer.start();

    // Not from inside a timer's slot: Qt does not fire a timer again while its slot runs, and
    // the poll's timer must be free to fire in the box's event loop.
    sFramesAtFault = bus.records().size();
    sFaulted = true;
    Crash::nullWrite();
    std::fprintf(stderr, "no crash\n");
    return 3;
}
