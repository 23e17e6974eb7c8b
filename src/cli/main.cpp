// tessivo-cli: one node of the peer link without a window, for headless machines, scripts
// and end-to-end tests. The program's entry (entry_posix.cpp, entry_windows.cpp) hands
// its arguments here as UTF-8.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli_node.hpp"
#include "cli/entry.hpp"
#include "cli/options.hpp"
#include "cli/paths.hpp"
#include "cli/terminal.hpp"
#include "cli/trust.hpp"
#include "tesspipe/identity.hpp"

#ifndef TESSIVO_VERSION
#define TESSIVO_VERSION "0.0.0"
#endif

namespace {

int usageError(const tesspipe::Error& e) {
  tesscli::errorLine(e.message() + " (see tessivo-cli --help)");
  return 2;
}

int failure(const tesspipe::Error& e) {
  tesscli::errorLine(e.message());
  return 1;
}

int runId(const tesscli::Options& o) {
  auto dir = tesscli::identityDir(o.identityDir);
  if (!dir) return failure(dir.error());
  auto id =
      tesspipe::LoadIdentity(*dir, {.Warn = [](const std::string& w) { tesscli::errorLine(w); }});
  if (!id) return failure(id.error());
  std::printf("%s\n", id->ID.Hex().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int runTrust(const tesscli::Options& o) {
  auto dir = tesscli::identityDir(o.identityDir);
  if (!dir) return failure(dir.error());
  const auto id = tesspipe::ParseNodeID(o.args.at(0));  // checked by parseArgs
  auto added = tesscli::addToTrustFile(*dir / tesscli::TrustFileName, *id);
  if (!added) return failure(added.error());
  std::printf("%s %s\n", *added ? "trusted" : "already trusted", id->Hex().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int tesscli::runCommandLine(const std::vector<std::string_view>& args) {
  auto opts = tesscli::parseArgs(args);
  if (!opts) return usageError(opts.error());
  switch (opts->command) {
    case tesscli::Command::Help:
      std::fputs(tesscli::usage().c_str(), stdout);
      return 0;
    case tesscli::Command::Version:
      std::printf("tessivo-cli %s\n", TESSIVO_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case tesscli::Command::Id:
      return runId(*opts);
    case tesscli::Command::Serve:
      return tesscli::runServe(*opts);
    case tesscli::Command::Peers:
      return tesscli::runPeers(*opts);
    case tesscli::Command::SendText:
      return tesscli::runSendText(*opts, opts->args.at(0));
    case tesscli::Command::SendImage:
      return tesscli::runSendImage(*opts, opts->args.at(0));
    case tesscli::Command::Send:
      return tesscli::runSend(*opts, opts->args);
    case tesscli::Command::Trust:
      return runTrust(*opts);
  }
  return 2;
}
