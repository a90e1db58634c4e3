#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QCanBusDevice;

// The CAN adapters an operator can choose: the simulated demo motor, the default PEAK adapter,
// and every interface the installed Qt SerialBus plugins report.
struct CanAdapter
{
    QString plugin;
    QString iface;
    QString label; // as the list shows it
};

namespace CanAdapters {

// The demo motor's adapter: the in-process stand-in bus, on which the tool starts a simulated
// motor of its own.
CanAdapter demo();
// What is there now. Asks every installed plugin, which may take a moment (drivers load): call
// it when the list is about to be shown, not at start-up.
QVector<CanAdapter> available();
// The label of an adapter that no plugin listed (a remembered one, or the environment's).
QString labelOf(const QString &plugin, const QString &iface);

// What an interface name reaches, as its plugin resolves the name: two spellings of one adapter
// give the same text, so that one motor is never taken for two ("can0" and
// "tcp://127.0.0.1:35468/can0/" on virtualcan; a SocketCAN interface by its name or another name
// of it). Names a plugin takes literally are compared as they are.
QString adapterKey(const QString &plugin, const QString &iface);

// QCanBus keeps its plugin registry in process-wide state without a lock; links opened on
// several threads at once (zel-cli on several adapters) go through these, which take turns.
QStringList installedPlugins();
// As QCanBus::createDevice; the caller owns the device.
QCanBusDevice *createDevice(const QString &plugin, const QString &iface, QString *error);

} // namespace CanAdapters
