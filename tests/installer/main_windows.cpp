// Entry point of the Windows test executable: a failing test run must end with an
// exit code, never wait on an error box that nobody can see.
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv) {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
