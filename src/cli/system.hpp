// What tessivo-cli asks of the operating system: the user's stop requests, the host's
// name and addresses, the terminal. system_posix.cpp and system_windows.cpp answer.
#pragma once

#include <chrono>
#include <string>

namespace tesscli {

// Makes the user's stop requests wait for stopSignalWithin: SIGINT and SIGTERM blocked in
// every thread (call before any thread starts), or on Windows Ctrl+C, Ctrl+Break and the
// closing of the console.
void blockStopSignals();

// True when a stop request arrived within d; each request is seen once.
bool stopSignalWithin(std::chrono::milliseconds d);

// The machine's host name; empty when the system does not say.
std::string hostName();

// The numeric address of a host (names resolved, IPv4 first); the host itself when it
// cannot be resolved.
std::string numericHost(const std::string& host);

// True when standard error is a terminal (a progress bar is drawn there).
bool stderrIsTerminal();

// The operating system as peers are told it: "linux", "windows".
const char* platformName();

}  // namespace tesscli
