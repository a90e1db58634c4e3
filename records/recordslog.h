#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the unit records.
Q_DECLARE_LOGGING_CATEGORY(lcRecords)
