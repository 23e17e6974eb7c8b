// The entry point of every Windows test executable (tess_add_test links it in place of
// gtest_main): a failing run must end with an exit code, never wait on an error box
// that nobody can see under Wine.
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv) {
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
