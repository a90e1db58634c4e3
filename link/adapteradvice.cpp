/*
 * Chooses advice for a CAN adapter that failed to open. It matches the plugin name and, for
 * peakcan and socketcan, words in the driver's error text. Every path ends in a non-empty
 * sentence, because each plugin branch falls back to a general remedy for that plugin. remedy()
 * then adds zel-cli's option hints when the advice is printed on the command line.
 */
#include "adapteradvice.h"

namespace AdapterAdvice {

namespace {

QString causeAndRemedy(const QString &plugin, const QString &iface, const QString &error,
                       uint32_t bitRate, Front front)
{
    // A fragment matches anywhere in the error text, ignoring case, so "PCANBasic not found" and
    // "cannot load pcanbasic" both match "pcanbasic".
    const auto says = [&error](const char *text) {
        return error.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    if (plugin == QLatin1String("peakcan")) {
        // Qt's plugin loads PEAK's PCAN-Basic library at run time; without it no PEAK adapter
        // opens, attached or not.
        if (says("pcanbasic") || says("library"))
            return QStringLiteral("The PEAK driver library (PCAN-Basic) is not installed: install "
                                  "PEAK's driver package. On Linux the adapter also works through "
                                  "SocketCAN: %1.")
                .arg(front == Front::CommandLine
                         ? QStringLiteral("give --plugin socketcan --interface can0")
                         : QStringLiteral("choose \"socketcan can0\" in the CAN adapter list (or "
                                          "\"Demo motor (simulated)\" to try the tool without "
                                          "hardware)"));
        // Any other peakcan error is taken to mean the adapter is absent or held by another
        // program.
        return QStringLiteral("Attach the PCAN adapter (interface %1), or close any program "
                              "that uses it, then try again.")
            .arg(iface);
    }
    if (plugin == QLatin1String("socketcan")) {
        // Built once because every socketcan answer ends with it; iface "can0" and bitRate 500000
        // give "sudo ip link set can0 up type can bitrate 500000".
        const QString up =
            QStringLiteral("sudo ip link set %1 up type can bitrate %2").arg(iface).arg(bitRate);
        if (says("address family"))
            return QStringLiteral("The kernel's CAN support is not loaded (sudo modprobe can_raw), "
                                  "or no CAN adapter is attached. Then bring the interface up: "
                                  "%1.")
                .arg(up);
        if (says("no such device"))
            return QStringLiteral(
                       "There is no SocketCAN interface %1: attach the adapter and check "
                       "its name with ip link show, then bring it up: %2.")
                .arg(iface, up);
        // Neither known phrase matched: the interface exists but is down or runs at another bit
        // rate.
        return QStringLiteral("The SocketCAN interface %1 may be down or at another bit rate: %2.")
            .arg(iface, up);
    }
    if (plugin == QLatin1String("virtualcan"))
        return QStringLiteral("Start the simulated motor or the virtual CAN server first (for "
                              "example zel-motor-sim --plugin virtualcan --interface %1).")
            .arg(iface);
    // An unknown plugin gets advice that does not depend on the error text.
    return QStringLiteral("Check that the adapter is attached and that no other program uses it, "
                          "then try again.");
}

} // namespace

QString remedy(const QString &plugin, const QString &iface, const QString &error, uint32_t bitRate,
               Front front)
{
    const QString advice = causeAndRemedy(plugin, iface, error, bitRate, front);
    // The window offers its own adapter list, so only the command line gets the option hints
    // appended.
    if (front == Front::Window)
        return advice;
    return advice + QStringLiteral(" Another adapter: --plugin NAME --interface NAME. Without "
                                   "hardware: --demo talks to a simulated motor.");
}

} // namespace AdapterAdvice
