// Placeholder until the settings dialog lands: shows nothing.
#include "settings_dialog.h"

void runSettingsDialog(HWND parent) { (void)parent; }
void formatStatistics(HWND statisticsBox) { (void)statisticsBox; }
