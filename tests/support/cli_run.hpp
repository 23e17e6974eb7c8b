// tessivo-cli run as a child process by the CLI's tests, its output collected until it
// exits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace tesstest {

struct cliRun {
  int code;
  std::string out;
};

// Runs tessivo-cli with args and, when given, `input` on its standard input.
inline cliRun runCli(std::vector<std::string> args,
                     const std::optional<std::string>& input = std::nullopt) {
  args.insert(args.begin(), TESSIVO_CLI);
  ChildProcess p(args);
  if (input) p.writeStdin(*input);
  p.closeStdin();
  p.waitFor("\x01never", std::chrono::seconds(30));  // collect until the output closes
  return {p.wait(), p.output()};
}

}  // namespace tesstest
