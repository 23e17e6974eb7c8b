// The requests to end the program that come from outside it: SIGINT, SIGTERM and SIGHUP
// (unless ignored from the start, as nohup does) on POSIX; Ctrl+C, Ctrl+Break and the
// closing of the console on Windows. Qt-free, so
// that the headless node and the desktop program catch the same ones the same way.
#pragma once

#include <chrono>

namespace tess {

// Starts catching the requests, once for the process; later calls do nothing. Each
// request is kept until quitSignalWithin takes it.
void catchQuitSignals();

// True when a request came (or was waiting) within d; each request is taken once.
// Without catching it only waits d.
bool quitSignalWithin(std::chrono::milliseconds d);

// A descriptor that is readable while a request waits, for an event loop to watch
// (POSIX); -1 on Windows and when catching could not start.
int quitSignalFd();

}  // namespace tess
