#pragma once

// Tests that check a subsystem's diagnostic lines keep that category's debug output on, even
// where QT_LOGGING_RULES silences it. Safe to call more than once.
void keepDebugOn(const char *category);
