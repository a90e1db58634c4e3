#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the motor simulator.
Q_DECLARE_LOGGING_CATEGORY(lcSim)
