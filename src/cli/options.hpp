// tessivo-cli's command line: options may come before or after the command; "--" ends
// the options. Every usage error is one line for standard error and exit code 2.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesspipe/error.hpp"
#include "tesspipe/identity.hpp"

namespace tesscli {

enum class Command { Help, Version, Id, Serve, Peers, SendText, SendImage, Send, Trust };

struct Options {
  Command command = Command::Help;
  std::vector<std::string> args;     // the command's operands
  std::string identityDir;           // empty: the default folder
  std::string listen;                // empty: port 53319 on all addresses, or any free port
  std::vector<std::string> connect;  // endpoints dialed at start and every 2 s
  bool noDiscovery = false;
  std::optional<std::string> alias;  // unset: the host name
  std::string receiveDir;            // empty: the user's Downloads folder
  bool noAccept = false;
  bool json = false;
  std::chrono::milliseconds wait{10000};
  std::optional<tesspipe::NodeID> to;   // unset: every connected trusted peer
  std::vector<tesspipe::NodeID> trust;  // besides the identity folder's trusted.txt
  bool trustAll = false;                // every peer is trusted
};

// Parses argv without the program name. The error text is the whole usage message,
// without the program prefix.
tesspipe::Result<Options> parseArgs(std::span<const std::string_view> argv);

// The usage text printed by --help.
std::string usage();

}  // namespace tesscli
