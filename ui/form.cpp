// Includes each part of the window's form (see ui_flashloader.h), so that uic runs for its .ui file
// for this library and its dependents.
#include "ui_actionform.h"
#include "ui_coiltestform.h"
#include "ui_flashingform.h"
#include "ui_flashloadershell.h"
#include "ui_motorcontrolform.h"
#include "ui_parametersform.h"
#include "ui_productionform.h"
