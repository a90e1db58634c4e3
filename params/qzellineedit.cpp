/*
 * Implements the parameter editor. The constructor fills in the text from the record, and each
 * change of text runs ZelCheckValue. That check parses the text, writes each parsed value into the
 * shared record, and colours the editor by whether the text parsed and whether the value is in
 * range.
 */
#include "qzellineedit.h"

#include "paramview.h"

namespace {
const QString InvalidLook = QStringLiteral("background-color: red; color: black;");
const QString OutOfRangeLook = QStringLiteral("color: red;");
constexpr int HexLabelX = 200;
constexpr int HexLabelY = 5;

QString decimalText(qint64 number)
{
    return QStringLiteral(" = ") + QString::number(number);
}
} // namespace

QZelLineEdit::QZelLineEdit(ZelParam &param, QWidget *parent)
    : QLineEdit(parent)
    , pp(param)
{
    // Connected first, so the initial text is checked and coloured at once.
    connect(this, &QLineEdit::textChanged, this, &QZelLineEdit::ZelCheckValue);
    if (isHex()) {
        QString text;
        qint64 number = 0;
        // A value that is no whole number shows "?". That text fails parsing and shows the invalid
        // look, and since no label is made, hex_label stays null for every later check.
        if (ParamView::hexEditorText(pp.value, &text, &number)) {
            setText(text);
            // The label is a child of the editor, placed at a fixed offset inside it.
            hex_label = new QLabel(decimalText(number), this);
            hex_label->move(HexLabelX, HexLabelY);
        } else {
            setText(QStringLiteral("?"));
        }
    } else {
        setText(pp.value.toString());
    }
    base_color = palette().color(QPalette::Base);
}

void QZelLineEdit::ZelCheckValue(const QString &text)
{
    QVariant value;
    m_showsValue = ParamView::parseEditorText(pp.datatype, isHex(), text, &value);
    if (!m_showsValue) {
        // The record keeps the last number that parsed.
        setStyleSheet(InvalidLook);
        setToolTip(tr("Not a value of this parameter: nothing is written until it is one."));
        if (hex_label)
            hex_label->setText(QString());
        return;
    }
    // The record takes the value before the range check, so an out-of-range number is kept.
    // ParameterWriteGate refuses the write until it is back in range.
    pp.value = value;
    if (!pp.inRange()) {
        setStyleSheet(OutOfRangeLook);
        // Red alone does not say why: the limits do, at the value itself.
        setToolTip(tr("Out of range %1: nothing is written until every value is inside its range.")
                       .arg(ParamView::rangeText(pp)));
        if (hex_label)
            hex_label->setText(QString());
        return;
    }
    setStyleSheet(QString());
    setToolTip(QString());
    qint64 number = 0;
    // The decimal beside the editor comes back only for a valid, in-range value; both failing
    // paths blanked it.
    if (hex_label && ParamView::wholeNumber(pp.value, &number))
        hex_label->setText(decimalText(number));
}
