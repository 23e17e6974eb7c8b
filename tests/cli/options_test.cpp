#include "cli/options.hpp"

#include <gtest/gtest.h>

#include "cli/trust.hpp"

namespace {

using tesscli::Command;

tesspipe::Result<tesscli::Options> parse(std::vector<std::string_view> args) {
  return tesscli::parseArgs(args);
}

TEST(CliOptions, AcceptsTheWholeContract) {
  auto o = parse({"--json",
                  "send",
                  "--to",
                  "000102030405060708090A0B0C0D0E0F",
                  "a.txt",
                  "--wait=2.5",
                  "--identity",
                  "/tmp/id",
                  "--listen",
                  ":0",
                  "--connect",
                  "127.0.0.1:53319",
                  "--connect=[::1]:7",
                  "--no-discovery",
                  "--alias",
                  "",
                  "--receive-dir",
                  "/tmp/in",
                  "--no-accept",
                  "dir"});
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->command, Command::Send);
  EXPECT_EQ(o->args, (std::vector<std::string>{"a.txt", "dir"}));
  EXPECT_TRUE(o->json);
  EXPECT_TRUE(o->noDiscovery);
  EXPECT_TRUE(o->noAccept);
  EXPECT_EQ(o->wait, std::chrono::milliseconds(2500));
  EXPECT_EQ(o->identityDir, "/tmp/id");
  EXPECT_EQ(o->listen, ":0");
  EXPECT_EQ(o->connect, (std::vector<std::string>{"127.0.0.1:53319", "[::1]:7"}));
  EXPECT_EQ(o->alias, std::optional<std::string>(""));
  EXPECT_EQ(o->receiveDir, "/tmp/in");
  ASSERT_TRUE(o->to);
  EXPECT_EQ(o->to->Hex(), "000102030405060708090a0b0c0d0e0f");

  auto defaults = parse({"serve"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->wait, std::chrono::seconds(10));
  EXPECT_FALSE(defaults->to);
  EXPECT_FALSE(defaults->alias);
  EXPECT_TRUE(defaults->listen.empty());

  auto text = parse({"send-text", "-"});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->args, std::vector<std::string>{"-"});
  auto dashed = parse({"send-text", "--", "--not-an-option"});
  ASSERT_TRUE(dashed);
  EXPECT_EQ(dashed->args, std::vector<std::string>{"--not-an-option"});
  EXPECT_EQ(parse({"--help", "bogus"})->command, Command::Help);
  EXPECT_EQ(parse({"--version"})->command, Command::Version);
  EXPECT_EQ(parse({"serve", "-V"})->command, Command::Version);

  auto trusting = parse({"serve", "--trust", "000102030405060708090a0b0c0d0e0f", "--trust-all",
                         "--trust=ffffffffffffffffffffffffffffffff"});
  ASSERT_TRUE(trusting) << trusting.error().message();
  ASSERT_EQ(trusting->trust.size(), 2u);
  EXPECT_EQ(trusting->trust[1].Hex(), std::string(32, 'f'));
  EXPECT_TRUE(trusting->trustAll);
  EXPECT_FALSE(defaults->trustAll);
  auto trust = parse({"trust", "000102030405060708090A0B0C0D0E0F"});
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->command, Command::Trust);
}

TEST(CliOptions, UsageErrorsAreOneLine) {
  struct Case {
    std::vector<std::string_view> args;
    std::string want;
  } cases[] = {
      {{}, "missing command (id, serve, peers, send-text, send-image, send, trust)"},
      {{"send-text", ""}, "send-text: empty text (nothing to send)"},
      {{"trust"}, "trust: missing operand"},
      {{"trust", "laptop"}, "trust: invalid node ID \"laptop\" (want 32 hex digits)"},
      {{"serve", "--trust", std::string_view("00000000000000000000000000000000")},
       "--trust: invalid node ID \"00000000000000000000000000000000\" (want 32 hex digits)"},
      {{"serve", "--trust-all=1"}, "--trust-all takes no value"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"id", "--verbose"}, "unknown option \"--verbose\""},
      {{"id", "extra"}, "id: unexpected operand \"extra\""},
      {{"send-text"}, "send-text: missing operand"},
      {{"send-text", "a", "b"}, "send-text: unexpected operand \"b\""},
      {{"send-image"}, "send-image: missing operand"},
      {{"send"}, "send: missing operand"},
      {{"id", "--identity"}, "--identity needs a value"},
      {{"id", "--json=yes"}, "--json takes no value"},
      {{"peers", "--wait", "soon"}, "--wait: invalid number of seconds \"soon\""},
      {{"peers", "--wait", "-1"}, "--wait: invalid number of seconds \"-1\""},
      {{"send-text", "x", "--to", "abc"}, "--to: invalid node ID \"abc\" (want 32 hex digits)"},
      {{"send-text", "x", "--to", "0000000000000000000000000000000g"},
       "--to: invalid node ID \"0000000000000000000000000000000g\" (want 32 hex digits)"},
      {{"serve", "--connect", "nohost"}, "--connect: invalid address \"nohost\" (want HOST:PORT)"},
      {{"serve", "--connect", ":53319"}, "--connect: invalid address \":53319\" (want HOST:PORT)"},
      {{"serve", "--listen", "1.2.3.4:99999"},
       "--listen: invalid address \"1.2.3.4:99999\" (want HOST:PORT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto o = parse(c.args);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), c.want);
    EXPECT_EQ(o.error().message().find('\n'), std::string::npos);
  }
}

TEST(CliTrustFile, ListsNodeIDsAndNamesTheLinesItSkips) {
  std::vector<std::string> warnings;
  auto ids = tesscli::parseTrustFile(
      "# laptop and phone\n"
      "000102030405060708090a0b0c0d0e0f\n"
      "  FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF   # phone, upper case\r\n"
      "\n"
      "000102030405060708090a0b0c0d0e0f\n"
      "0001\n"
      "00000000000000000000000000000000",
      warnings);
  std::vector<std::string> hex;
  for (const auto& id : ids) hex.push_back(id.Hex());
  EXPECT_EQ(hex,
            (std::vector<std::string>{"000102030405060708090a0b0c0d0e0f", std::string(32, 'f')}));
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "trusted.txt:6: not a node ID \"0001\"",
                          "trusted.txt:7: not a node ID \"00000000000000000000000000000000\""}));
}

}  // namespace
