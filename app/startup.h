#pragma once

#include <QString>

#include <memory>

class FlashLoader;
class QApplication;

// The start-up steps between the application object and the event loop, shared by main() and the
// tests: identity, look, the admin argument, the titled main window.
namespace Startup {

extern const char PlainTitle[];
extern const char AdminTitle[];

// The first command-line argument, or empty; further arguments are ignored.
QString adminParameter(int argc, char **argv);
QString windowTitle(const QString &admin_parameter);
// Sets identity and look on the application, then builds and titles the window (not shown).
std::unique_ptr<FlashLoader> createMainWindow(QApplication &app, int argc, char **argv);

} // namespace Startup
