// The parameters page's costs: reading 500 parameters from the simulated motor (which needs
// 0.5 ms for each answer) at 500 kbit/s over the stand-in bus with its bus-time model, against
// what the protocol cannot go below; building the table of 500 parameters; a group-filter click.
// Run: build/bench/bench_params [repeats]
#include "flashloader.h"
#include "motorsimulator.h"
#include "parameterreader.h"
#include "simcanbus.h"
#include "ui_flashloader.h"
#include "zelcommunication.h"
#include "zelparams.h"
#include "zelresources.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The motor below holds indexes 1 to 200, and parameterFile repeats its ndx every 200 entries, so
// each of the 500 reads asks for an index the motor has.
constexpr int Parameters = 500;
constexpr int BitRate = 500000;
constexpr int ProcessingUs = 500;
constexpr double ReadGoalS = 3.0;
constexpr double OverheadGoalMs = 1.0;
constexpr double TableGoalMs = 300;
constexpr double FilterGoalMs = 50;

// Builds a parameter file of Parameters entries that alternate between groups "a" and "b". Each
// entry's key is its group, ".p" and a three-digit counter, its ndx and value are i % 200 + 1, and
// every third entry has unit "hex". For example, i = 1 gives a leading comma, key "b.p001", ndx 2
// and unit "rpm".
QByteArray parameterFile()
{
    QByteArray json = R"({"titles":{"a":"First","b":"Second"},"parameters":{)";
    for (int i = 0; i < Parameters; ++i) {
        json +=
            QStringLiteral(R"(%1"%2.p%3":{"ndx":%4,"datatype":"ZM_UINT16","desc":"Parameter %3",)"
                           R"("unit":"%5","value":%4,"min":0,"max":60000,"scope":"basic"})")
                .arg(i ? "," : "")
                .arg(i % 2 ? "b" : "a")
                .arg(i, 3, 10, QLatin1Char('0'))
                .arg(i % 200 + 1)
                .arg(i % 3 ? "rpm" : "hex")
                .toUtf8();
    }
    return json + "}}";
}

// The time a block takes on the wire at the bench's rate, and its CAN frames.
struct Wire
{
    int frames = 0;
    qint64 lastNs = 0;
    qint64 allNs = 0;
};

// Cuts the block into 8-byte slices and times each one as a CAN frame at BitRate. A 20-byte block
// gives three frames of 8, 8 and 4 bytes, and lastNs is the 4-byte frame's time.
Wire wire(const QByteArray &block)
{
    Wire w;
    for (int offset = 0; offset < block.size(); offset += 8) {
        w.lastNs = SimCanBus::frameDurationNs(QCanBusFrame(0x100, block.mid(offset, 8)), BitRate);
        w.allNs += w.lastNs;
        ++w.frames;
    }
    return w;
}

struct ReadCost
{
    double summedS = 0; // pauses, every frame's wire time and the answer's delay, one after another
    double criticalS = 0; // what a motor working beside the host would allow: the last frame, the
                          // processing and the reply, where they outlast the last pause
};

ReadCost readCost()
{
    Frame request(Frame::I_block, true);
    request.setCommand(Command(CMD_TYPE_PARAMETER_READ, QByteArray::fromHex("0001")));
    Frame reply(Frame::R_block, true);
    reply.setCommand(Command(CMD_TYPE_PARAMETER_READ, QByteArray(9, '\0')));
    const Wire out = wire(request.getFrame());
    const Wire back = wire(reply.getFrame());
    const qint64 pauseNs = ZelCommunication::InterFramePauseUs * 1000LL;
    const qint64 processingNs = ProcessingUs * 1000LL;
    const qint64 tail = out.lastNs + processingNs + back.allNs;
    ReadCost cost;
    cost.summedS = (out.frames * pauseNs + out.allNs + processingNs + back.allNs) / 1e9;
    cost.criticalS = (out.frames * pauseNs + std::max<qint64>(0, tail - pauseNs)) / 1e9;
    return cost;
}

// Takes the vector by value, so the caller's order stays as it was. For even sizes it returns the
// upper middle: with four values, index 2.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // These are set before QApplication is built, which picks the offscreen platform. The
    // ZEL_CAN_* values name the same simcan interface the motor is given below.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "zel.*=false");
    qputenv("ZEL_CAN_PLUGIN", "simcan");
    qputenv("ZEL_CAN_INTERFACE", "benchparams");
    QApplication app(argc, argv);
    zelInitResources();
    // With no argument there are 3 repeats, and a number below 1 still gives one.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    SimCanBus *bus = SimCanBus::bus(QStringLiteral("benchparams"));
    // Frames then take their time at the bit rate on the bus, which is the model readCost's
    // figures assume.
    bus->setBusTimeModel(true);
    bus->setWriteQueue(true);
    MotorSimulator motor;
    motor.setPlugin(QStringLiteral("simcan"));
    motor.setInterface(QStringLiteral("benchparams"));
    motor.setBitRate(BitRate);
    motor.setStartInBootloader(true);
    motor.setReplyProcessingUs(ProcessingUs);
    for (quint16 i = 1; i <= 200; ++i)
        motor.setParameter(i, ZelParams::ZM_UINT16, i * 3u);
    if (!motor.start())
        return 2;

    // The read, as the page runs it, without the page's widgets.
    ZelCommunication link;
    // Exit code 2 means the setup failed, while 1 means some parameters went unanswered.
    if (!link.OpenZelMotor(BitRate))
        return 2;
    std::vector<double> reads;
    bool allAnswered = true;
    for (int r = 0; r < repeats; ++r) {
        // A fresh store is parsed before the clock starts, so only the reads are timed and no
        // values carry over from earlier repeats.
        ZelParams store;
        store.fromJson(parameterFile(), false);
        QElapsedTimer clock;
        clock.start();
        const ParameterReader::Outcome outcome = ParameterReader::readAll(
            store, [&link](quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param) {
                return link.ReadParameter(ndx, param, 3000);
            });
        reads.push_back(clock.nsecsElapsed() / 1e9);
        // allAnswered stays true only if every repeat got all 500 answers.
        allAnswered = allAnswered && outcome.answered == Parameters;
    }
    const double readS = median(reads);
    const ReadCost cost = readCost();
    // This is the time each read took beyond the modelled series cost. For example, 2.0 s / 500 =
    // 4 ms minus 3.2 ms summed gives 0.8 ms.
    const double overheadMs = (readS / Parameters - cost.summedS) * 1000;

    // The table and the filter, on the real window.
    FlashLoader window(QString{});
    std::vector<double> tables;
    std::vector<double> filters;
    for (int r = 0; r < repeats; ++r) {
        // Both the widgets and the store are emptied, so each repeat builds the table from
        // nothing.
        window.gui_ParamsClear();
        window.paramStore()->Clear();
        window.paramStore()->fromJson(parameterFile(), false);
        QElapsedTimer clock;
        clock.start();
        for (auto &object : window.paramStore()->map_objects) {
            for (auto &entry : object.second) {
                QString key = entry.first;
                window.gui_AddParam(key, *entry.second);
            }
        }
        window.gui_AddSpacer();
        // The events are processed inside the timing, so the layout work the new rows cause counts
        // toward the table's time.
        QCoreApplication::processEvents();
        tables.push_back(clock.nsecsElapsed() / 1e6);

        // The second widget of the filter layout is taken as a check box, and the time counts its
        // click together with the events that follow.
        auto *second = qobject_cast<QCheckBox *>(window.form()->filter_layout->itemAt(1)->widget());
        clock.restart();
        second->setChecked(true);
        QCoreApplication::processEvents();
        filters.push_back(clock.nsecsElapsed() / 1e6);
    }

    std::printf("read of %d parameters at %d bit/s, %d us per answer: %.3f s (min %.3f, median "
                "of %d); goal < %.1f s; %s\n",
                Parameters, BitRate, ProcessingUs, readS,
                *std::min_element(reads.begin(), reads.end()), repeats, ReadGoalS,
                allAnswered ? "every parameter answered" : "SOME UNANSWERED");
    std::printf("  a read's pauses, wire time and answer delay: %.2f ms; with the motor working "
                "beside the host (the simulator shares the host's thread) %.2f ms would be the "
                "least\n",
                cost.summedS * 1000, cost.criticalS * 1000);
    std::printf("table of %d parameters: %.1f ms (median); goal < %.0f ms\n", Parameters,
                median(tables), TableGoalMs);
    std::printf("group filter click: %.1f ms (median); goal < %.0f ms\n", median(filters),
                FilterGoalMs);
    std::printf("overhead per exchange: %.3f ms (goal <= %.1f ms)\n", overheadMs, OverheadGoalMs);
    // The exit code depends only on whether every read was answered; the time goals are only
    // printed.
    return allAnswered ? 0 : 1;
}
