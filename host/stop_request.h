// Ctrl-C: the console handler only raises a flag that the host's loop polls.
// The handler runs on the platform's thread (Windows) or in a signal handler (stand-in), so the
// flag is a lock-free atomic and nothing else happens there.
#pragma once

void installStopHandler(void);
bool stopRequested(void);
