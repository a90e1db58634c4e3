#include "canadapters.h"

#include <QCanBus>
#include <QMutex>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

namespace CanAdapters {

namespace {
const char DemoPlugin[] = "simcan";
const char DemoInterface[] = "demo";

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

QString adapterKey(const QString &plugin, const QString &iface)
{
    if (plugin == QLatin1String("virtualcan")) {
        // A URL whose host and port default to the local server's, 127.0.0.1:35468; its channel
        // is the "canN" its last path part names, and any other name is channel 0 (only N below
        // the plugin's two channels counts). "can0", "tcp://127.0.0.1:35468/can0/" and
        // "tcp://127.0.0.1:35468/x" reach one bus.
        const QUrl url(iface.trimmed());
        const QRegularExpressionMatch channel =
            QRegularExpression(QStringLiteral("can(\\d)")).match(url.fileName());
        const int number = channel.hasMatch() ? channel.captured(1).toInt() : 0;
        return QStringLiteral("virtualcan %1:%2 can%3")
            .arg(url.host().isEmpty() ? QStringLiteral("127.0.0.1") : url.host())
            .arg(url.port(35468))
            .arg(number < 2 ? number : 0);
    }
    if (plugin == QLatin1String("socketcan")) {
        // The kernel's index of the interface, which its other names (altname) share too.
        const int index = QNetworkInterface::interfaceIndexFromName(iface);
        if (index > 0)
            return QStringLiteral("socketcan #%1").arg(index);
    }
    return plugin + QLatin1Char(' ') + iface;
}

QStringList installedPlugins()
{
    const QMutexLocker lock(&registryMutex());
    return QCanBus::instance()->plugins();
}

QCanBusDevice *createDevice(const QString &plugin, const QString &iface, QString *error)
{
    const QMutexLocker lock(&registryMutex());
    return QCanBus::instance()->createDevice(plugin, iface, error);
}

CanAdapter demo()
{
    return {QString::fromLatin1(DemoPlugin), QString::fromLatin1(DemoInterface),
            QStringLiteral("Demo motor (simulated)")};
}

QString labelOf(const QString &plugin, const QString &iface)
{
    if (plugin == QLatin1String(DemoPlugin) && iface == QLatin1String(DemoInterface))
        return demo().label;
    return QStringLiteral("%1 %2").arg(plugin, iface);
}

QVector<CanAdapter> available()
{
    QVector<CanAdapter> list{demo()};
    const auto add = [&list](const QString &plugin, const QString &iface, const QString &label) {
        for (const CanAdapter &a : list) {
            if (a.plugin == plugin && a.iface == iface)
                return;
        }
        list.append({plugin, iface, label});
    };
    QStringList plugins = QCanBus::instance()->plugins();
    plugins.sort();
    // PEAK's USB adapter is the tool's default: offered even when its driver cannot list it, so
    // that choosing it tells why it does not open.
    if (plugins.contains(QLatin1String("peakcan")))
        add(QStringLiteral("peakcan"), QStringLiteral("usb0"), labelOf("peakcan", "usb0"));
    for (const QString &plugin : plugins) {
        // The stand-in bus has no devices of its own: its one entry is the demo motor.
        if (plugin == QLatin1String(DemoPlugin))
            continue;
        const QList<QCanBusDeviceInfo> devices = QCanBus::instance()->availableDevices(plugin);
        for (const QCanBusDeviceInfo &device : devices) {
            const QString description = device.description();
            add(plugin, device.name(),
                description.isEmpty()
                    ? labelOf(plugin, device.name())
                    : QStringLiteral("%1 (%2)").arg(labelOf(plugin, device.name()), description));
        }
    }
    return list;
}

} // namespace CanAdapters
