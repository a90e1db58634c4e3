#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the device link.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
