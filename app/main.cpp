/*
 * Generates the program's entry point, which creates and runs the application object.
 */
#include "app/brenlo_app.h"

wxIMPLEMENT_APP(CBrenloExchengeMigrationApp);
