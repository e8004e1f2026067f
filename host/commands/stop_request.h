// Stopping play and render from outside: Ctrl-C (SIGINT, CTRL_C_EVENT), SIGTERM and SIGHUP
// (on Windows: Ctrl-Break and the console being closed) only raise a flag that the host's
// loops poll, so that every stop takes the same clean way out (output removed, plug-ins
// closed and quit, settings saved). The handlers run on the platform's thread or in signal
// context, so the flag is a lock-free atomic and nothing else happens there.
#pragma once

void installStopHandler(void);
bool stopRequested(void);
// The exit code of the stop, as shells report the signal: 130 (Ctrl-C), 143 (SIGTERM),
// 129 (SIGHUP).
int stopExitCode(void);
// What stopped the run, for the line on standard error ("interrupted", "terminated", ...).
const char* stopReason(void);
