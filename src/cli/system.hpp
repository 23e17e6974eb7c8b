// What tessivo-cli asks of the operating system: the host's name and addresses, the
// terminal (the user's stop requests: quit/quit_signal.hpp). system_posix.cpp and
// system_windows.cpp answer.
#pragma once

#include <string>

namespace tesscli {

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
