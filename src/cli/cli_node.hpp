// The node commands of tessivo-cli: serve, peers, send-text, send-image and send. Each
// runs one bus node with the given options and returns the process's exit code.
#pragma once

#include <string>
#include <vector>

#include "cli/options.hpp"

namespace tesscli {

int runServe(const Options& o);
int runPeers(const Options& o);
// text "-" reads standard input.
int runSendText(const Options& o, const std::string& text);
int runSendImage(const Options& o, const std::string& file);
int runSend(const Options& o, const std::vector<std::string>& paths);

// The receive folder without --receive-dir: the user's Downloads folder, as the desktop
// app resolves it.
std::string defaultReceiveDir();

}  // namespace tesscli
