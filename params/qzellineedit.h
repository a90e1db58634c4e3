#pragma once

#include "zelparams.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

// The editor of one numeric parameter on the parameters page: shows the record's value, checks
// every change of its text, keeps each text that parses in the record's value, and colours
// itself by the outcome (normal, red text out of range, red background not a number). "hex"
// parameters are shown and typed in base 16, with their decimal value beside.
class QZelLineEdit : public QLineEdit
{
public:
    QZelLineEdit(ZelParam &param, QWidget *parent);

    void ZelCheckValue(const QString &text);

    QLabel *hexLabel() const { return hex_label; }
    // The text parses as a value of the parameter's type: the record then holds what it shows.
    // When it does not, the record still holds the last text that did.
    bool showsValue() const { return m_showsValue; }

private:
    bool isHex() const { return pp.unit == QLatin1String("hex"); }

    ZelParam &pp;
    QColor base_color;
    QVariant saved_value;
    QPointer<QLabel> hex_label;
    bool m_showsValue = true;
};
