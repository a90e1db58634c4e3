#pragma once

#include <QString>

#include <memory>

class FlashLoader;
class QApplication;

// The start-up steps between the application object and the event loop, shared by main() and the
// tests: identity, the crash reporter, look, the admin argument, the titled main window.
namespace Startup {

extern const char PlainTitle[];
extern const char AdminTitle[];
// Where operators send crash logs; empty when the build names none (ZEL_SUPPORT_ADDRESS).
extern const char SupportAddress[];

// The first command-line argument, or empty; further arguments are ignored.
QString adminParameter(int argc, char **argv);
QString windowTitle(const QString &admin_parameter);
// Organisation and application names; they also name the settings store and the crash logs.
void setIdentity();
// The tool's protocol trace lines (zel.*) stay off unless asked for: ZEL_VERBOSE=1, or
// QT_LOGGING_RULES, which Qt ranks above these rules. A few minutes of use print thousands.
void chooseLogging();
// Sets identity and look on the application and builds and titles the window (not shown).
std::unique_ptr<FlashLoader> createMainWindow(QApplication &app, int argc, char **argv);

// Installs the crash reporter as the tool runs it: every frame to the motor stopped first, the
// log in the default folder, the operator told in a box. After setIdentity(), whose names name the
// log and its folder.
void installCrashReporter();

// The crash reporter's callback: tells the operator where the crash log is, in a modal box, and
// returns when the box is closed. Any thread may call it; the box is shown on the GUI thread.
void crashLogWritten(const QString &inFileName, bool inSuccess);
QString crashMessage(const QString &inFileName, bool inSuccess);

} // namespace Startup
