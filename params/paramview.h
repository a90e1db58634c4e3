#pragma once

#include "zelparams.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// How the parameters page shows a parameter and reads back what is typed, kept free of widgets.
namespace ParamView {

// The group of a parameter key: the text before its first "."; none without a ".".
QString groupOf(const QString &key);
// The range cell: "(min .. max)" for the integer types, with four decimals for floats; empty for
// the others.
QString rangeText(const ZelParam &p);
// The "OnMotor" cell of a new row: for "hex" parameters "0x" and the value as a signed 32-bit
// number in base 16, or "?" when there is none; otherwise the value as text.
QString deviceValueText(const ZelParam &p);

// The editor's text for a value of a "hex" parameter: "0x" and the digits, the sign in front
// ("-0x1f"), so that the editor accepts its own text again. False when the value is no whole
// number the editor could show.
bool hexEditorText(const QVariant &value, QString *text, qint64 *number);
// The editor's check of a typed text for its type: whether the type accepts it, and the number
// to keep (unsigned or signed 64-bit, or a double for floats). Signed types are held only to the
// upper limits of their unsigned counterparts here; the range check catches the rest.
bool parseEditorText(ZelParams::ZelDataType type, bool hex, const QString &text, QVariant *value);
// A whole number that fits 64 bits, for the decimal beside a hex editor.
bool wholeNumber(const QVariant &value, qint64 *number);

// The names the operator sees for parameters: their description, or their key without one.
QString displayName(const QString &key, const ZelParam &p);

} // namespace ParamView
