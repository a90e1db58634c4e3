/*
 * Creates simulated adapters for Qt's CAN bus framework: each non-empty interface name yields a
 * SimCanDevice on that name's in-process bus.
 */
#include "simcanplugin.h"

#include "simcanbus.h"

QCanBusDevice *SimCanBusPlugin::createDevice(const QString &interfaceName,
                                             QString *errorMessage) const
{
    // An empty name is refused with a message, and no device is created.
    if (interfaceName.isEmpty()) {
        if (errorMessage)
            *errorMessage = QStringLiteral("simcan: no interface name");
        return nullptr;
    }
    return new SimCanDevice(interfaceName);
}

QList<QCanBusDeviceInfo> SimCanBusPlugin::availableDevices(QString *errorMessage) const
{
    if (errorMessage)
        errorMessage->clear();
    // Any interface name opens a bus; there is no fixed list.
    return {};
}
