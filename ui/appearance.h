#pragma once

#include <QPalette>
#include <QString>

class QApplication;

// The application's dark look: style "Fusion", the palette and the style sheet below.
void applyZelLook(QApplication &app);

QPalette zelPalette();
QString zelStyleSheet();
