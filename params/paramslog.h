#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the parameter subsystem.
Q_DECLARE_LOGGING_CATEGORY(lcParams)
