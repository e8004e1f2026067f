// Stopping play and render from outside: Ctrl-C (SIGINT, CTRL_C_EVENT), SIGTERM and SIGHUP
// (on Windows: Ctrl-Break and the console being closed) only raise a flag that the host's
// loops poll, so that every stop takes the same clean way out (output removed, plug-ins
// closed and quit, settings saved). The handlers run on the platform's thread or in signal
// context, so the flag is a lock-free atomic and nothing else happens there. A run that has
// not ended `graceMs` after a stop is ended by a watchdog (temporary files removed, the one
// line naming any file already put in place, the stop's exit code). A stop that comes once a
// command has put its output in place does not change its outcome: the command ends as it
// would have. SIGPIPE and SIGXFSZ are ignored: the write fails and says why.
#pragma once

const int stopGraceMs = 700;        // play, render, stats: a stop ends them within a second
const int batchStopGraceMs = 3000;  // render -o DIR waits for its children to clean up

// Once per process (later calls do nothing). Ignores the write signals too.
void installStopHandler(int graceMs);
// SIGPIPE and SIGXFSZ ignored, before anything is written (--help too).
void ignoreWriteSignals(void);
// The command's own way out: true unless the watchdog is already ending the process (then
// the caller prints nothing more and waits for the end).
bool claimExit(void);
bool stopRequested(void);
// The exit code of the stop, as shells report the signal: 130 (Ctrl-C), 143 (SIGTERM),
// 129 (SIGHUP).
int stopExitCode(void);
// What stopped the run, for the line on standard error ("interrupted", "terminated", ...).
const char* stopReason(void);
