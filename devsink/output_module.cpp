// The OutputModule record, the exported getter and the trivial operations init, quit and about.
// The record is static and needs no lock: the player writes its two handles before any
// operation that reads them.
#include "output_module.h"

#include <stdio.h>

#include "device_playback.h"
#include "settings_dialog.h"
#include "volume.h"

const char moduleDescription[] = "waveOut 2.02+.001 (*REBUILD*)";

// Settings are read lazily by the first open or config, so init has nothing to do.
static void initModule(void) {}
// A device that close had to keep is let go of before the library goes, if it will.
static void quitModule(void) { releaseKeptDevice(); }

OutputModule outputModule = {
    PLIVOX_OUT_VERSION, // version
    moduleDescription,  // description
    69,                 // id
    nullptr,            // mainWindow: filled by the player
    nullptr,            // libraryInstance: filled by the player
    runSettingsDialog,  // config
    showAbout,          // about
    initModule,         // init
    quitModule,         // quit
    outputOpen,
    outputClose,
    outputWrite,
    outputCanWrite,
    outputIsPlaying,
    outputPause,
    setVolume,
    setPan,
    outputFlush,
    outputGetOutputTime,
    outputGetWrittenTime,
};

extern "C" DEVSINK_EXPORT OutputModule* plivoxGetOutModule(void) { return &outputModule; }

void formatAboutText(char (&text)[256]) {
  snprintf(text, sizeof text, "%s\n%s\n%s", moduleDescription,
           "waveOut output plug-in for the Plivox player",
           "Built on Mar  1 2000 at 09:35:36");
}

void showAbout(HWND parent) {
  char text[256];
  formatAboutText(text);
  MessageBoxA(parent, text, "About", MB_OK);
}
