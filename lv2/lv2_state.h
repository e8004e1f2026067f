// The state extension of the plug-ins: the three learnt band gains, saved with the host's
// session or preset and restored from it. Nothing is written to any file by the plug-in.
#pragma once
#include <lv2/state/state.h>

extern const LV2_State_Interface bandrideStateInterface;
