#include "appearance.h"

#include <QApplication>
#include <QColor>

QPalette zelPalette()
{
    // setColor without a group sets every colour group, so disabled and inactive widgets share
    // the dark look.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x11, 0x11, 0x11));
    palette.setColor(QPalette::AlternateBase, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::ToolTipBase, Qt::black);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(0x2a, 0xd2, 0xca));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0xd2, 0xca));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

QString zelStyleSheet()
{
    return QStringLiteral("QPushButton {border: 1px solid #2ad2ca;}"
                          "QPushButton:hover {background-color: #2ad2ca;}"
                          "QGroupBox {font-weight: bold; text-transform: uppercase; "
                          "background-color: #4a4a4a; color: #2ad2ca}"
                          "QPushButton {min-height:20px; min-width:80px}"
                          // The palette gives disabled widgets the enabled look: say it here.
                          "QPushButton:disabled {color: #8c8c8c; border: 1px solid #5f5f5f;}"
                          // White on the accent colour is 1.9:1, too faint to read: black text on
                          // a hovered button.
                          "QPushButton:hover {color: black;}");
}

void applyZelLook(QApplication &app)
{
    // The style comes first: setting a style afterwards would replace the palette.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(zelPalette());
    app.setStyleSheet(zelStyleSheet());
}
