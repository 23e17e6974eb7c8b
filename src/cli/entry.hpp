// Between the program's entry point and the commands.
#pragma once

#include <string_view>
#include <vector>

namespace tesscli {

// Runs the command line (without the program's name), UTF-8; the exit code.
int runCommandLine(const std::vector<std::string_view>& args);

}  // namespace tesscli
