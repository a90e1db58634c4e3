// Fuzz target: values the motor reports, as the parameters page shows them. The first byte
// names the decoder; the rest is its input.
//
// Kind 0, a parameter read: index and type (each 16-bit, little-endian) and the value bytes, to
// UpdateValueFromDevice on a store holding every data type, hexadecimal and decimal units, option
// lists empty and not, two records on one index and one record that is not on screen.
//
// The telemetry and message-log decoding joins here as further kinds once it lands (see
// decodeTelemetry below); until then every kind is a parameter read, so that inputs already in
// the corpus keep their meaning for kind 0.
#include "fuzzsupport.h"
#include "zelparams.h"

#include <QLabel>

#include <cstdio>
#include <cstdlib>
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

// Telemetry and message-log decoding: once control/ has its decoder, inputs of their kinds go to
// it here, from decode() below.
// void decodeTelemetry(uint8_t kind, Input &in);

void decode(Input &in)
{
    const uint8_t kind = in.byte();
    Q_UNUSED(kind) // all kinds are parameter reads until the telemetry decoder joins
    decodeParameterValue(in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication(true);
    FuzzSupport::silenceDebugOutput();
    g_rig = new Rig;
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
