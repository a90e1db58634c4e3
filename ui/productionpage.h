#pragma once

#include "windowpage.h"

// The production page: the production-information string written into the motor, and the secure
// commands that manage its flash protection.
class ProductionPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ProductionPage(FlashLoader &window);

    void enter();
    // The string the motor would get, from the page's fields.
    void GenerateProductionInfoString();
    void writeClicked();
    void secureCommandClicked();
};
