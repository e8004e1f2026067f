// The commands of plivox. Each runs on the host's one thread and returns the process's exit
// code; on failure *error holds one line for standard error.
#pragma once
#include <string>

#include "options.h"

// Exit codes shared by every command.
const int exitFailure = 1;      // a file, a plug-in or the device failed
const int exitBadUsage = 2;     // the command line is wrong
const int exitInterrupted = 130;  // stopped by Ctrl-C, cleanly (as shells report SIGINT);
                                  // SIGTERM and SIGHUP give 143 and 129 (stop_request.h)

int runPlay(const HostOptions& options, std::string* error);
int runRender(const HostOptions& options, std::string* error);
// render IN... -o DIR: one child plivox per input; `self` is the children's argv[0].
int runBatchRender(const HostOptions& options, const char* self, std::string* error);
int runStats(const HostOptions& options, std::string* error);
int runConfig(const HostOptions& options, std::string* error);
int runAbout(const HostOptions& options, std::string* error);
