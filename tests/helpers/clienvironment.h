#pragma once

#include <QProcessEnvironment>

// zel-cli's environment in a test: no adapter, admin argument or line database named by the
// shell, and the unit records and settings in a folder of the test process's own, never the
// user's.
QProcessEnvironment cliTestEnvironment();
