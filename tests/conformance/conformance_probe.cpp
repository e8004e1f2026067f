// A library for the module cases of the conformance program to load: one exported function.
// No state.
#ifdef _WIN32
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PROBE_EXPORT int conformanceProbe(void) { return 4711; }
