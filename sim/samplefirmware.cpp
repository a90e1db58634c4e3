#include "samplefirmware.h"

#include "motorsimulator.h"

namespace {
// Where the version record sits: after a Cortex-M vector table, as in a real application.
constexpr int VersionRecordAt = 0x200;
} // namespace

namespace SampleFirmware {

QByteArray application()
{
    // Bytes that look like code to the eye and to a checksum: a fixed xorshift sequence, so the
    // image is the same on every machine.
    QByteArray app(ApplicationSize, '\0');
    quint32 x = 0x2545F491;
    for (char &c : app) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    const QByteArray record = MotorSimulator::applicationVersionRecord(Version);
    app.replace(VersionRecordAt, record.size(), record);
    return app;
}

QByteArray image()
{
    return MotorSimulator::defaultBootArea() + application();
}

} // namespace SampleFirmware
