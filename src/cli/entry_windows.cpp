// The Windows entry: arguments arrive as UTF-16 and are made UTF-8 once. Output goes out
// in binary mode, so that a JSON event line ends in "\n" as on every other system.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "cli/entry.hpp"
#include "tess/wide_windows.hpp"

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  std::vector<std::string> utf8;
  for (int i = 1; i < argc; ++i) utf8.push_back(tess::narrow(argv[i]));
  return tesscli::runCommandLine(std::vector<std::string_view>(utf8.begin(), utf8.end()));
}
