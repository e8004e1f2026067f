// `plivox config LIB` and `plivox about LIB`: a plug-in's settings dialog or About box, owned
// by the host's window. Output plug-ins get the common controls first (their dialog uses
// trackbars); a DSP's settings are saved by its quit. A DSP has no About box, so its names
// are printed, and it is not started for them. The native build prints About texts (the stand-in's message boxes go to
// standard error) and refuses config, since it draws no dialogs. Runs on the host's one
// thread.
#include <stdio.h>

#include "commands.h"
#include "host_window.h"
#include "plugin_loader.h"
#include "standard_output.h"

namespace {

int withPlugin(const HostOptions& options, std::string* error, bool configure) {
  HostWindow window;  // declared first: it goes after the plug-in
  bool printed = true;
  if (isOutputPlugin(options.pluginPath)) {
    OutputPlugin output;
    if (!loadOutputPlugin(options.pluginPath, &output, error)) return exitFailure;
    window.handle = createHostWindow();
    startOutputPlugin(&output, window.handle);
    if (configure) {
      initCommonControls();
      output.module->config(window.handle);
    } else {
      output.module->about(window.handle);
    }
  } else {
    DspPlugin dsp;
    if (!loadDspPlugin(options.pluginPath, &dsp, error)) {
      if (error->find("is not a DSP plug-in") != std::string::npos)
        *error = options.pluginPath + " is neither an output nor a DSP plug-in (no " +
                 PLIVOX_OUT_GETTER + " or " + PLIVOX_DSP_GETTER + " export)";
      return exitFailure;
    }
    if (configure) {
      window.handle = createHostWindow();
      startDspPlugin(&dsp, window.handle);
      dsp.module->config(dsp.module);
    } else {
      // Names only: without init there is no quit, which would write the DSP's settings file
      // (beside it, in a folder that may be the system's).
      printf("%s\n%s\n", dsp.header->description, dsp.module->description);
    }
    // Checked at once: the reason is the failed write's own, not a later call's.
    printed = configure || flushStandardOutput(error);
  }
  return printed ? 0 : exitFailure;
}

}  // namespace

int runConfig(const HostOptions& options, std::string* error) {
#ifdef PLIVOX_NATIVE
  // The stand-in's dialogs are driven by tests and never drawn: a modal dialog would wait for
  // a user who cannot see it.
  (void)options;
  *error = "config shows the plug-in's dialog, which needs Windows (plivox.exe); the native "
           "build draws no dialogs";
  return exitBadUsage;
#else
  return withPlugin(options, error, true);
#endif
}

int runAbout(const HostOptions& options, std::string* error) {
  return withPlugin(options, error, false);
}
