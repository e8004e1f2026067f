// The leveller's settings dialog (template 104): shown modally by the module's config.
#pragma once
#include "plivox_dsp.h"

// Runs the dialog owned by module->parentWindow from the template in module->libraryInstance;
// returns when the user has closed it. Writes only the three choices of LevellerSettings.
void runLevellerDialog(DspModule* module);
