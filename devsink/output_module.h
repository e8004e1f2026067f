// The OutputModule record that devsink hands the player, its getter, and the trivial operations
// (init, quit, about). The record is static; the player writes its two handles once, before
// any operation that needs them, and every thread only reads it afterwards: no lock.
#pragma once
#include <plivox_out.h>

#ifdef _WIN32
#define DEVSINK_EXPORT
#else
#define DEVSINK_EXPORT __attribute__((visibility("default")))
#endif

// Display name: the About box's first line and the caption of devsink's message boxes.
extern const char moduleDescription[];  // "waveOut 2.02+.001 (*REBUILD*)"
extern OutputModule outputModule;

extern "C" DEVSINK_EXPORT OutputModule* plivoxGetOutModule(void);

// Shows the About box (a message box owned by `parent`, caption "About").
void showAbout(HWND parent);
// Builds the About text (three lines) into `text`.
void formatAboutText(char (&text)[256]);
