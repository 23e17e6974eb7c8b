#include "cli/entry.hpp"

int main(int argc, char** argv) {
  return tesscli::runCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
}
