#pragma once

#include <QLoggingCategory>

// Diagnostic lines of the window and its pages.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
