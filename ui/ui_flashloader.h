#pragma once

// The window's form, Ui_FlashLoader: the frame with its first page (flashloadershell.ui) and the
// further pages, each from a .ui file of its own so that it can be built by itself. setupUi builds
// every widget at once, as one form would; the window builds the frame first and the other pages
// once its first paint is done, or when something needs them earlier (FlashLoader::ensureForm),
// which keeps its start quick.

#include "ui_actionform.h"
#include "ui_coiltestform.h"
#include "ui_flashingform.h"
#include "ui_flashloadershell.h"
#include "ui_motorcontrolform.h"
#include "ui_parametersform.h"
#include "ui_productionform.h"

#include <QMainWindow>
#include <QMetaObject>

class Ui_FlashLoader : public Ui_FlashLoaderShell,
                       public Ui_ActionForm,
                       public Ui_MotorControlForm,
                       public Ui_ProductionForm,
                       public Ui_FlashingForm,
                       public Ui_ParametersForm,
                       public Ui_CoilTestForm
{
public:
    // Every widget with its object name and properties, the texts, then the name-based
    // connection of the window's on_<object>_<signal> slots.
    void setupUi(QMainWindow *window)
    {
        setupShell(window);
        setupPages();
        QMetaObject::connectSlotsByName(window);
    }

    // The frame: the logo, the tab widget with all its pages (the first one filled in), the
    // navigation buttons and the status bar.
    void setupShell(QMainWindow *window) { Ui_FlashLoaderShell::setupUi(window); }

    // Fills in the pages after the first; once.
    void setupPages()
    {
        if (m_pagesBuilt)
            return;
        m_pagesBuilt = true;
        Ui_ActionForm::setupUi(action_choose_tab);
        Ui_MotorControlForm::setupUi(action_control_tab);
        Ui_ProductionForm::setupUi(production_tab);
        Ui_FlashingForm::setupUi(flashing_tab);
        Ui_ParametersForm::setupUi(parameters_tab);
        Ui_CoilTestForm::setupUi(coil_test_tab);
    }
    bool pagesBuilt() const { return m_pagesBuilt; }

    void retranslateUi(QMainWindow *window)
    {
        Ui_FlashLoaderShell::retranslateUi(window);
        if (!m_pagesBuilt)
            return;
        Ui_ActionForm::retranslateUi(action_choose_tab);
        Ui_MotorControlForm::retranslateUi(action_control_tab);
        Ui_ProductionForm::retranslateUi(production_tab);
        Ui_FlashingForm::retranslateUi(flashing_tab);
        Ui_ParametersForm::retranslateUi(parameters_tab);
        Ui_CoilTestForm::retranslateUi(coil_test_tab);
    }

private:
    bool m_pagesBuilt = false;
};

namespace Ui {
class FlashLoader : public Ui_FlashLoader
{
};
} // namespace Ui
