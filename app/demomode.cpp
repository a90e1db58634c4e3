#include "demomode.h"

#include "flashloader.h"
#include "motorsimulator.h"
#include "zelcommunication.h"

#include <QStatusBar>

namespace {
// The connection page's default rate, so a newcomer connects without changing anything.
constexpr int DefaultDemoBitRate = 125000;
} // namespace

std::unique_ptr<MotorSimulator> startDemoMotor(FlashLoader &window)
{
    if (ZelCommunication::canPlugin() != QLatin1String("simcan"))
        return nullptr;

    bool ok = false;
    int bitRate = qEnvironmentVariableIntValue("ZEL_SIM_BITRATE", &ok);
    if (!ok || bitRate <= 0)
        bitRate = DefaultDemoBitRate;

    auto motor = std::make_unique<MotorSimulator>();
    motor->setPlugin(QStringLiteral("simcan"));
    motor->setInterface(ZelCommunication::canInterface());
    motor->setBitRate(bitRate);
    if (!motor->start()) {
        window.setRestingStatus(QObject::tr("Demo mode: the simulated motor could not start: %1")
                                    .arg(motor->errorString()));
        return nullptr;
    }
    window.setRestingStatus(QObject::tr("Demo mode: simulated motor on %1, CAN id 0x%2, %3 kbit/s")
                                .arg(ZelCommunication::canInterface())
                                .arg(motor->canId(), 0, 16)
                                .arg(bitRate / 1000));
    return motor;
}
