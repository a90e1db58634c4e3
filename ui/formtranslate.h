#pragma once

#include <QCoreApplication>

// The texts of the window's form, which is made of several .ui files: all of them keep the one
// translation context, "FlashLoader", that translators know the form by. uic calls this for every
// text (its --tr option, set for the ui library).
inline QString zelFormTr(const char *text, const char *disambiguation)
{
    return QCoreApplication::translate("FlashLoader", text, disambiguation);
}
