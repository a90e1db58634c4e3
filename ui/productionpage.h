#pragma once

#include "windowpage.h"

// The production page: the production-information string written into the motor, and the secure
// commands that manage its flash protection.
class ProductionPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ProductionPage(FlashLoader &window);

    // The serial field holds no more (the form's spin box): a larger serial is refused before
    // anything is sent; zel-cli writes it.
    static constexpr int MaxSerial = 99999999;

    void enter();
    // The string the motor would get, from the page's fields.
    void GenerateProductionInfoString();
    void writeClicked();
    void secureCommandClicked();

private:
    // The serial field shows the next one the station hands out (the line's or the station's
    // counter); the write takes it then, unless the operator typed another.
    void showNextSerial();

    // What the serial field showed from the counter.
    qint64 m_shownSerial = -1;
};
