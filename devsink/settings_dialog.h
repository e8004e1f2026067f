// The settings dialog of devsink (template 101) and its live statistics text.
// Runs on the player's thread that calls config; reads and writes the live settings and
// block limits without the playback lock (each is one whole word).
#pragma once
#include <windows.h>

// The config operation of OutputModule: loads the settings (first time in the process), shows
// the dialog modally over `parent`, saves the settings when it has closed, however it closed.
void runSettingsDialog(HWND parent);
// Builds the statistics text and sets it as the window text of `statisticsBox`.
void formatStatistics(HWND statisticsBox);
