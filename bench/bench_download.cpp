// Downloads a 64 KiB application to the simulated bootloader over the stand-in bus with its
// bus-time model and a PEAK-like write queue, at 500 kbit/s and 1 Mbit/s in turn, and holds the
// wall time against two ceilings of the protocol's pacing:
// - the serial ceiling, the goal's: every CAN frame's time on the wire, then its 2 ms pause, and
//   each block's reply on the wire, one after another;
// - the stricter critical path: each frame's wire time hidden in the pause that follows it (the
//   pause counted from the moment the adapter takes the frame), the reply read when the last
//   pause is over.
// Each figure is ceiling / wall (1.0 means the download runs at the ceiling); goal >= 0.97 against
// the serial ceiling at both rates. Beside it, the time from one CAN frame of a block to the next
// on the bus: its median is the pause plus what the link adds to every frame, its tail the
// machine's late wake-ups from the pause. Every run counts: a failed one is printed and fails the
// figure. Run: build/bench/bench_download [repeats]
#include "motorsimulator.h"
#include "simcanbus.h"
#include "zelcommunication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int AppSize = 64 * 1024;
constexpr int ReplyLatencyMs = 0;
constexpr double GoalEfficiency = 0.97;
constexpr double GoalCpuShare = 0.25;

// The CAN frames one block takes, and their time on the wire.
struct BlockCost
{
    int frames = 0;
    qint64 wireNs = 0;
    qint64 lastFrameNs = 0;
};

BlockCost blockCost(const QByteArray &block, int bitRate)
{
    BlockCost cost;
    for (int offset = 0; offset < block.size(); offset += 8) {
        const QCanBusFrame frame(0x100, block.mid(offset, 8));
        cost.lastFrameNs = SimCanBus::frameDurationNs(frame, bitRate);
        cost.wireNs += cost.lastFrameNs;
        ++cost.frames;
    }
    return cost;
}

QByteArray blockOf(CmdType type, const QByteArray &payload, bool chaining)
{
    Frame frame(Frame::I_block, true);
    frame.setCommand(Command(type, payload));
    frame.setChaining(chaining);
    return frame.getFrame();
}

struct Ceiling
{
    double summed = 0;       // pauses + every frame's wire time + reply time, one after another
    double criticalPath = 0; // what the protocol cannot go below: wire time hides in the pauses
};

Ceiling pacingCeiling(const QByteArray &application, int bitRate)
{
    const qint64 pauseNs = ZelCommunication::InterFramePauseUs * 1000LL;
    const QByteArray ack = [] {
        Frame reply(Frame::R_block, true);
        reply.setCommand(Command(CMD_TYPE_ACK, QByteArray()));
        return reply.getFrame();
    }();
    const BlockCost reply = blockCost(ack, bitRate);
    Ceiling c;
    std::vector<QByteArray> blocks{blockOf(CMD_TYPE_CLEAR_FLASH, QByteArray(1, '\0'), false)};
    for (int offset = 0; offset < application.size(); offset += 256)
        blocks.push_back(blockOf(CMD_TYPE_PROGRAM_FLASH,
                                 ZelCommunication::programPayload(application, offset), true));
    for (const QByteArray &block : blocks) {
        const BlockCost cost = blockCost(block, bitRate);
        const qint64 replyNs = reply.wireNs + ReplyLatencyMs * 1000000LL;
        c.summed += double(cost.frames * pauseNs + cost.wireNs + replyNs);
        // Each frame's wire time passes during the pause after it; the answer can only start
        // once the last frame is on the wire, and is read when the last pause is over.
        c.criticalPath += double(cost.frames * pauseNs +
                                 std::max<qint64>(0, cost.lastFrameNs + replyNs - pauseNs));
    }
    c.summed /= 1e9;
    c.criticalPath /= 1e9;
    return c;
}

struct Run
{
    double wall = 0;
    double cpu = 0;
    bool ok = false;
    // From one CAN frame of a block going on the bus to the next, in microseconds: the pause
    // and whatever the link adds to it.
    std::vector<double> framePeriodsUs;
};

Run downloadOnce(const QString &path, int bitRate)
{
    static int n = 0;
    const QString iface = QStringLiteral("bench%1").arg(++n);
    qputenv("ZEL_CAN_INTERFACE", iface.toLatin1());
    SimCanBus *bus = SimCanBus::bus(iface);
    bus->setBusTimeModel(true);
    bus->setWriteQueue(true);
    bus->setRecording(true);

    MotorSimulator motor;
    motor.setPlugin(QStringLiteral("simcan"));
    motor.setInterface(iface);
    motor.setBitRate(bitRate);
    motor.setStartInBootloader(true);
    motor.setReplyLatency(ReplyLatencyMs);
    motor.setBootloaderVersion(MotorSimulator::bootloaderVersionText(QStringLiteral("0.3")));
    Run run;
    if (!motor.start())
        return run;
    ZelCommunication link;
    QString version;
    if (!link.OpenZelMotor(uint32_t(bitRate)) || !link.ReadBootloaderVersion(version, 1000))
        return run;
    QFile file(path);
    if (!link.InitDownload(file))
        return run;

    QElapsedTimer wall;
    const std::clock_t cpu0 = std::clock();
    wall.start();
    run.ok = link.DownloadApplication({}, 15000);
    run.wall = wall.nsecsElapsed() / 1e9;
    run.cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    run.ok = run.ok && motor.receivedApplication().left(AppSize) == link.fw_application;
    const auto records = bus->records();
    for (int i = 1; i < records.size(); ++i) {
        const auto &a = records[i - 1];
        const auto &b = records[i];
        // Two pieces of one block in a row; a reply between them starts the next block.
        if (a.frame.frameId() == 0x100 && b.frame.frameId() == 0x100 &&
            a.frame.payload().size() == 8)
            run.framePeriodsUs.push_back(double(b.nsecs - a.nsecs) / 1e3);
    }
    bus->setRecording(false);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("QT_LOGGING_RULES", "zel.*=false");

    QTemporaryDir dir;
    QByteArray image(int(FirmwareFile::ApplicationOffset) + AppSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 131 + i / 256) & 0xFF);
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
        return 2;
    out.close();
    const QByteArray application = image.mid(int(FirmwareFile::ApplicationOffset));

    const int bitRates[] = {500000, 1000000};
    std::vector<double> walls[2], cpuShares[2], periods[2];
    int failed = 0;
    // The rates take turns, so that what else the machine does falls on both alike.
    for (int i = 0; i < repeats; ++i) {
        for (int r = 0; r < 2; ++r) {
            const int bitRate = bitRates[(i % 2) ? 1 - r : r];
            const int k = bitRate == bitRates[0] ? 0 : 1;
            const Run run = downloadOnce(path, bitRate);
            // A failed run counts with the time it took.
            walls[k].push_back(run.wall);
            cpuShares[k].push_back(run.wall > 0 ? run.cpu / run.wall : 0);
            periods[k].insert(periods[k].end(), run.framePeriodsUs.begin(),
                              run.framePeriodsUs.end());
            std::printf("  run %d/%d at %7d bit/s: %.3f s%s\n", i + 1, repeats, bitRate, run.wall,
                        run.ok ? "" : "  FAILED: the download failed or the motor received "
                                      "other bytes");
            std::fflush(stdout);
            failed += run.ok ? 0 : 1;
        }
    }
    double worst = 1e9;
    for (int k = 0; k < 2; ++k) {
        const Ceiling ceiling = pacingCeiling(application, bitRates[k]);
        std::sort(walls[k].begin(), walls[k].end());
        std::sort(cpuShares[k].begin(), cpuShares[k].end());
        const double median = walls[k][walls[k].size() / 2];
        const double serial = ceiling.summed / median;
        worst = std::min(worst, serial);
        std::printf("%7d bit/s: 64 KiB in min %.3f s, median %.3f s (%d runs)\n", bitRates[k],
                    walls[k].front(), median, repeats);
        std::printf("              serial ceiling %.3f s: ceiling / median %.3f, / min %.3f "
                    "(goal >= %.2f)\n",
                    ceiling.summed, serial, ceiling.summed / walls[k].front(), GoalEfficiency);
        std::printf("              critical path %.3f s: ceiling / median %.3f, / min %.3f\n",
                    ceiling.criticalPath, ceiling.criticalPath / median,
                    ceiling.criticalPath / walls[k].front());
        if (!periods[k].empty()) {
            std::sort(periods[k].begin(), periods[k].end());
            const auto at = [&](double q) { return periods[k][size_t(q * (periods[k].size() - 1))]; };
            std::printf("              frame to frame of a block on the bus (pause %d us): "
                        "median %.1f us, p90 %.1f us, p99 %.1f us\n",
                        ZelCommunication::InterFramePauseUs, at(0.5), at(0.9), at(0.99));
        }
        std::printf("              CPU %.1f %% of wall (median; goal <= %.0f %%)\n",
                    cpuShares[k][cpuShares[k].size() / 2] * 100, GoalCpuShare * 100);
    }
    if (failed)
        std::printf("serial ceiling / median, worse rate: %.3f (goal >= %.2f) FAILED: %d run(s) "
                    "failed\n",
                    worst, GoalEfficiency, failed);
    else
        std::printf("serial ceiling / median, worse rate: %.3f (goal >= %.2f)\n", worst,
                    GoalEfficiency);
    return failed || worst < GoalEfficiency ? 1 : 0;
}
