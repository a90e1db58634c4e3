// Fuzz target: values the motor reports, as the parameters and motor-control pages show them.
// The first byte names the decoder; the rest is its input.
//
// A parameter read (every kind but 1 and 2): index and type (each 16-bit, little-endian) and the
// value bytes, to UpdateValueFromDevice on a store holding every data type, hexadecimal and
// decimal units, option lists empty and not, two records on one index and one record that is
// not on screen.
//
// Kind 1, telemetry: the "Motor TX" text (a length byte and its characters), then frames until
// the input ends, each the milliseconds since the last one (a byte; 255 takes a 16-bit number
// after it), the identifier (16-bit), a length byte (0 ... 64) and the payload. Each frame goes
// through the telemetry monitor and the message log as the motor-control page hands it on.
//
// Kinds 2 and 3, coil traces: messages until the input ends, each a set byte (0 ... 5, so 1 ... 4
// and some that are not sets), a length byte (0 ... 11) and the payload; a byte with its top bit
// set after a message draws what is buffered, as the page's refresh timer does. Kind 2 draws into
// series of no chart; kind 3 into series of a chart, as the window does, which costs a chart's
// work for every series a trace adds and so is left to the rarer inputs.
#include "coiltraces.h"
#include "canmessagelog.h"
#include "fuzzsupport.h"
#include "telemetrymonitor.h"
#include "zelparams.h"

#include <QCoreApplication>
#include <QLabel>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>

#include <cstdio>
#include <cstdlib>
#include <array>
#include <map>
#include <memory>
#include <vector>

using FuzzSupport::Input;

namespace {

const char StoreJson[] = R"({"parameters":{
    "a.u32":{"datatype":"ZM_UINT32","ndx":1,"scope":"basic"},
    "a.u16hex":{"datatype":"ZM_UINT16","ndx":2,"unit":"hex","scope":"basic"},
    "a.u8":{"datatype":"ZM_UINT8","ndx":3,"scope":"basic"},
    "b.i32hex":{"datatype":"ZM_INT32","ndx":4,"unit":"hex","scope":"basic"},
    "b.i16":{"datatype":"ZM_INT16","ndx":5,"scope":"basic"},
    "b.i8":{"datatype":"ZM_INT8","ndx":6,"scope":"basic"},
    "c.float":{"datatype":"ZM_FLOAT","ndx":7,"scope":"basic"},
    "c.bool":{"datatype":"ZM_BOOL","ndx":8,"scope":"basic"},
    "d.enum":{"datatype":"ZM_ENUM","ndx":9,"enum":["Low","Mid","High"],"value":"Mid"},
    "d.enum2":{"datatype":"ZM_ENUM","ndx":9,"enum":["Off","On"],"value":"On"},
    "d.noopts":{"datatype":"ZM_ENUM","ndx":10},
    "e.hidden":{"datatype":"ZM_UINT32","ndx":11},
    "e.untyped":{"datatype":"ZM_WHATEVER","ndx":12},
    "e.last":{"datatype":"ZM_UINT32","ndx":65535}
}})";

struct Rig
{
    ZelParams store;
    std::vector<std::unique_ptr<QLabel>> labels;
    QtCharts::QChart chart;
    QObject seriesOwner; // of the series of no chart
    std::unique_ptr<CoilTraces> coils;        // series of no chart
    std::unique_ptr<CoilTraces> chartedCoils; // series of the chart
};
Rig *g_rig = nullptr;

void decodeParameterValue(Input &in)
{
    const quint16 ndx = in.le16();
    const quint16 type = in.le16();
    const QByteArray value = in.rest();

    struct Before
    {
        ZelParam *record;
        QString text;
        QVariant onDevice;
    };
    std::vector<Before> before;
    for (auto &object : g_rig->store.map_objects) {
        for (auto &entry : object.second) {
            ZelParam &p = *entry.second;
            before.push_back({&p, p.device_value_label ? p.device_value_label->text() : QString(),
                              p.value_on_device});
        }
    }

    g_rig->store.UpdateValueFromDevice(ndx, type, value);

    for (const Before &b : before) {
        const ZelParam &p = *b.record;
        const bool addressed = p.ndx == ndx && quint16(p.datatype) == type &&
                               p.device_value_label && p.datatype < ZelParams::ZM_LAST_DATA_TYPE &&
                               value.size() >= 4;
        const QString text = p.device_value_label ? p.device_value_label->text() : QString();
        // Compared as text: a NaN the motor reported equals itself there.
        if (!addressed &&
            (text != b.text || p.value_on_device.toString() != b.onDevice.toString() ||
             p.value_on_device.userType() != b.onDevice.userType())) {
            fprintf(stderr, "a reply for %u/%u changed another record\n", ndx, type);
            abort();
        }
        if (addressed && (text.isEmpty() || !p.value_on_device.isValid())) {
            fprintf(stderr, "a reply for %u/%u left its record blank\n", ndx, type);
            abort();
        }
        if (addressed && p.datatype == ZelParams::ZM_ENUM && text != QLatin1String("<Err>") &&
            !p.options.contains(text)) {
            fprintf(stderr, "an option that the record does not have\n");
            abort();
        }
    }
}

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "%s\n", what);
    abort();
}

// The motor-control page's telemetry table: 15 rows, values in columns 1, 3 and 5.
void checkTexts(const TelemetryDecoder::Texts &texts)
{
    for (const TelemetryDecoder::Cell &c : texts.cells) {
        if (c.row < 0 || c.row >= 15 || (c.column != 1 && c.column != 3 && c.column != 5))
            fail("a telemetry text outside the table's value cells");
    }
    for (const TelemetryDecoder::LabelText &l : texts.labels) {
        if (int(l.label) < int(TelemetryDecoder::Label::RPM) ||
            int(l.label) > int(TelemetryDecoder::Label::Error))
            fail("a telemetry text for a label the page does not have");
    }
}

void decodeTelemetry(Input &in)
{
    const QString baseText = QString::fromLatin1(in.bytes(in.byte() % 12));
    const uint16_t base = TelemetryDecoder::baseId(baseText);
    qint64 now = 0;
    const MonotonicClock clock = [&now] { return now; };
    TelemetryMonitor monitor(clock);
    CanMessageLog log(clock);
    // What the log must show, kept apart from it: frames per identifier, in order of first sight.
    std::map<uint16_t, std::pair<int, qint64>> seen; // frames, time of the last one
    std::vector<uint16_t> order;

    while (!in.atEnd()) {
        const uint8_t step = in.byte();
        now += step == 255 ? in.le16() : step;
        const uint16_t id = in.le16();
        const QByteArray payload = in.bytes(in.byte() % 65);

        const int message = TelemetryDecoder::messageIndex(id, base);
        if (message < -1 || message >= TelemetryDecoder::MessageCount)
            fail("a message number out of range");
        checkTexts(monitor.frame(id, base, payload));

        const CanMessageLog::Entry e = log.record(id, payload);
        auto it = seen.find(id);
        const bool first = it == seen.end();
        if (first) {
            it = seen.emplace(id, std::make_pair(0, now)).first;
            order.push_back(id);
        }
        const qint64 interval = now - it->second.second;
        it->second.first += 1;
        it->second.second = now;
        if (e.added != first || e.row < 0 || e.row >= log.rowCount() ||
            order[size_t(e.row)] != id || log.rowOf(id) != e.row)
            fail("the message log put a frame in another identifier's row");
        if (log.rowCount() != int(order.size()))
            fail("the message log has a row for each identifier");
        if (e.data != QString::fromLatin1(payload.toHex()))
            fail("the message log shows other bytes than the frame's");
        if (first ? (e.id != CanMessageLog::idText(id) || e.count != QLatin1String("0") ||
                     e.interval != QLatin1String("-"))
                  : (e.count != QString::number(it->second.first - 1) ||
                     e.interval != QString::number(interval)))
            fail("the message log counts or times a frame wrongly");
    }
}

void decodeCoilTraces(Input &in, bool charted)
{
    CoilTraces &traces = charted ? *g_rig->chartedCoils : *g_rig->coils;
    traces.clear();
    std::array<int, CoilTraces::SetCount> counts{};
    while (!in.atEnd()) {
        const int set = in.byte() % 6;
        const QByteArray data = in.bytes(in.byte() % 12);
        const bool taken = set >= 1 && set <= CoilTraces::SetCount && data.size() >= 8;
        if (traces.addSample(set, data) != taken)
            fail("a trace message taken or dropped against its set and length");
        if (taken)
            ++counts[size_t(set - 1)];
        if (!in.atEnd() && (in.byte() & 0x80))
            traces.flush();
    }
    traces.flush();
    // The chart deletes what it drew for removed series later, as the window's event loop turns;
    // without that between inputs the chart's leftovers pile up, and every run gets slower.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int coil = 0; coil < CoilTraces::CoilCount; ++coil) {
        const int set = coil / 3 + 1;
        const QVector<QPointF> points = traces.points(coil);
        if (traces.sampleCount(set) != counts[size_t(set - 1)] ||
            points.size() != counts[size_t(set - 1)])
            fail("a trace lost or gained points");
        for (int i = 0; i < points.size(); ++i) {
            if (points[i].x() != double((i + 1) / CoilTraces::SamplesPerStep))
                fail("a sample drawn at another x");
        }
    }
    traces.settle();
}

void decode(Input &in)
{
    const uint8_t kind = in.byte();
    switch (kind) {
    case 1:
        decodeTelemetry(in);
        break;
    case 2:
    case 3:
        decodeCoilTraces(in, kind == 3);
        break;
    default:
        decodeParameterValue(in);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication(true);
    FuzzSupport::silenceDebugOutput();
    g_rig = new Rig;
    auto *x = new QtCharts::QValueAxis;
    auto *y = new QtCharts::QValueAxis;
    x->setRange(0, 40); // a few dozen messages reach past it: reduced, and cut at its edge
    g_rig->chart.addAxis(x, Qt::AlignBottom);
    g_rig->chart.addAxis(y, Qt::AlignLeft);
    std::array<QtCharts::QLineSeries *, CoilTraces::CoilCount> charted, free;
    for (int i = 0; i < CoilTraces::CoilCount; ++i) {
        charted[size_t(i)] = new QtCharts::QLineSeries(&g_rig->chart);
        g_rig->chart.addSeries(charted[size_t(i)]);
        charted[size_t(i)]->attachAxis(x);
        charted[size_t(i)]->attachAxis(y);
        free[size_t(i)] = new QtCharts::QLineSeries(&g_rig->seriesOwner);
    }
    // Few columns in short bands, so that a few dozen messages already draw a trace reduced,
    // over several series.
    g_rig->coils = std::make_unique<CoilTraces>(free, 8, 2);
    g_rig->chartedCoils = std::make_unique<CoilTraces>(charted, 8, 2);
    FuzzSupport::atFinish([] {
        delete g_rig;
        g_rig = nullptr;
    });
    if (!g_rig->store.fromJson(StoreJson, false)) {
        fprintf(stderr, "the target's parameter store does not parse\n");
        abort();
    }
    // Every record on screen but one, as the parameters page lays them out.
    for (auto &object : g_rig->store.map_objects) {
        for (auto &entry : object.second) {
            if (entry.first == QLatin1String("e.hidden"))
                continue;
            g_rig->labels.push_back(std::make_unique<QLabel>());
            entry.second->device_value_label = g_rig->labels.back().get();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    decode(in);
    return 0;
}
