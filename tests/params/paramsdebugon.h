#pragma once

#include <QLoggingCategory>

#include <cstring>

// These tests check the parameter subsystem's diagnostic lines, so "zel.params" debug output
// stays on even where QT_LOGGING_RULES silences it. Call once per test executable.
inline void keepParamsDebugOn()
{
    static QLoggingCategory::CategoryFilter previous = nullptr;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous = QLoggingCategory::installFilter([](QLoggingCategory *category) {
        if (previous)
            previous(category);
        if (std::strcmp(category->categoryName(), "zel.params") == 0)
            category->setEnabled(QtDebugMsg, true);
    });
}
