// Compiles the generated form, so that uic runs for this library and its dependents can include
// "ui_flashloader.h".
#include "ui_flashloader.h"
