// Compiled into every program that links simcan, so QCanBus finds the static plugin.
#include <QtPlugin>

Q_IMPORT_PLUGIN(SimCanBusPlugin)
