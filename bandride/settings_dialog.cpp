// Placeholder until the leveller's dialog lands: shows nothing.
#include "settings_dialog.h"

void runLevellerDialog(DspModule* module) { (void)module; }
