// The installer's command line: arbitrary bytes split into arguments at NUL bytes, with
// the same bytes (NULs as spaces) after a program name as the raw command line. Parsing
// never crashes, and a "/D=" directory, once found, is what rawDirectory reads from the
// raw text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::string cur;
  for (char& c : raw) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
      c = ' ';
    } else {
      cur += c;
    }
  }
  args.push_back(cur);
  const std::string line = "\"C:\\Setup.exe\" " + raw;
  tessinst::options o;
  auto s = tessinst::arguments(args, line, o);
  if (s && !o.directory.empty()) {
    if (auto d = tessinst::rawDirectory(line); d && *d != o.directory) {
      std::fprintf(stderr, "fuzz check failed: the directory is not the raw one\n");
      std::abort();
    }
  }
  (void)tessinst::winpath::clean(raw);
  (void)tessinst::winpath::absolute(raw, "C:\\Users\\me");
  (void)tessinst::sameDirectory(raw, "C:\\x");
  return 0;
}
