// tessivo-cli as a process. Only commands that open no socket run here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/cli_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CliId, PrintsAStableNodeID) {
  tesstest::TempDir tmp;
  auto dir = (tmp / "id").string();
  auto first = tesstest::runCli({"id", "--identity", dir});
  EXPECT_EQ(first.code, 0);
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{32}\n"))) << first.out;
  EXPECT_EQ(tesstest::runCli({"--identity", dir, "id"}).out, first.out);
  EXPECT_TRUE(std::filesystem::exists(tmp / "id" / "node.ed25519"));
}

TEST(CliId, DefaultIdentityLivesInTheUserDataFolder) {
  tesstest::TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  auto r = tesstest::runCli({"id"});
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(tmp / "Tessivo" / "cli-identity" / "node.ed25519"));
}

TEST(CliId, AnUnreadableIdentityStopsTheCommandWithItsPath) {
  tesstest::TempDir tmp;
  auto dir = (tmp / "id").string();
  // A folder where the seed file should be: it exists and cannot be read.
  std::filesystem::create_directories(tmp / "id" / "node.ed25519");
  const std::string want = "tessivo-cli: tesspipe: read identity " +
                           (tmp / "id" / "node.ed25519").string() + ": Is a directory\n";
  // serve fails before it opens any socket; no discovery, loopback only all the same.
  for (auto args : {std::vector<std::string>{"id", "--identity", dir},
                    {"serve", "--identity", dir, "--no-discovery", "--listen", "127.0.0.1:0"}}) {
    SCOPED_TRACE(args[0]);
    auto r = tesstest::runCli(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, want);
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "id" / "node.ed25519"));
  }
}

TEST(CliId, AWrongSizedIdentityIsReplacedWithAWarning) {
  tesstest::TempDir tmp;
  auto dir = (tmp / "id").string();
  auto before = tesstest::runCli({"id", "--identity", dir});
  ASSERT_EQ(before.code, 0);
  std::ofstream(tmp / "id" / "node.ed25519", std::ios::trunc) << "short";
  auto after = tesstest::runCli({"id", "--identity", dir});
  EXPECT_EQ(after.code, 0);
  const std::string warning = "tessivo-cli: tesspipe: identity " +
                              (tmp / "id" / "node.ed25519").string() +
                              " holds 5 bytes, not 32: replaced, this device has a new NodeID\n";
  EXPECT_TRUE(after.out.starts_with(warning)) << after.out;
  EXPECT_NE(after.out.substr(warning.size()), before.out);
}

TEST(CliId, UsageErrorsExitWithTwoHelpAndVersionWithZero) {
  for (auto args : {std::vector<std::string>{"bogus"}, {"id", "--nope"}, {}}) {
    auto r = tesstest::runCli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(r.out.starts_with("tessivo-cli: ")) << r.out;
  }
  auto help = tesstest::runCli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("send-text TEXT"), std::string::npos);
  auto version = tesstest::runCli({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("tessivo-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
}

}  // namespace
