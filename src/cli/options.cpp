#include "cli/options.hpp"

#include <charconv>
#include <cmath>

#include "tesspipe/hostport.hpp"

namespace tesscli {

using tesspipe::errorf;
using tesspipe::fail;

namespace {

struct commandName {
  std::string_view name;
  Command command;
  int minArgs, maxArgs;  // maxArgs -1: any number
};

constexpr commandName commands[] = {
    {"id", Command::Id, 0, 0},
    {"serve", Command::Serve, 0, 0},
    {"peers", Command::Peers, 0, 0},
    {"send-text", Command::SendText, 1, 1},
    {"send-image", Command::SendImage, 1, 1},
    {"send", Command::Send, 1, -1},
    {"trust", Command::Trust, 1, 1},
};

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v) || v < 0 ||
      v > 1e9)
    return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(v * 1000)));
}

tesspipe::Status checkEndpoint(std::string_view opt, std::string_view v, bool hostRequired) {
  auto hp = tesspipe::splitHostPort(v);
  if (!hp || (hostRequired && (hp->first.empty() || hp->second == 0)))
    return fail(errorf("%s: invalid address %q (want HOST:PORT)", opt, v));
  return {};
}

}  // namespace

tesspipe::Result<Options> parseArgs(std::span<const std::string_view> argv) {
  Options o;
  std::optional<Command> command;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string_view a = argv[i];
    if (optionsEnded || a == "-" || !a.starts_with("-")) {
      if (!command) {
        for (const auto& c : commands)
          if (c.name == a) command = c.command;
        if (!command) return fail(errorf("unknown command %q", a));
      } else {
        o.args.emplace_back(a);
      }
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      o.command = Command::Help;
      return o;
    }
    if (a == "-V" || a == "--version") {
      o.command = Command::Version;
      return o;
    }
    // --name=value or --name value
    std::string_view name = a, inlineValue;
    bool hasInline = false;
    if (auto eq = a.find('='); eq != std::string_view::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
      hasInline = true;
    }
    auto flag = [&](bool& target) -> tesspipe::Status {
      if (hasInline) return fail(errorf("%s takes no value", name));
      target = true;
      return {};
    };
    auto value = [&]() -> tesspipe::Result<std::string_view> {
      if (hasInline) return inlineValue;
      if (i + 1 >= argv.size()) return fail(errorf("%s needs a value", name));
      return argv[++i];
    };
    tesspipe::Status st;
    if (name == "--no-discovery") {
      st = flag(o.noDiscovery);
    } else if (name == "--no-accept") {
      st = flag(o.noAccept);
    } else if (name == "--json") {
      st = flag(o.json);
    } else if (name == "--trust-all") {
      st = flag(o.trustAll);
    } else if (name == "--identity" || name == "--listen" || name == "--connect" ||
               name == "--alias" || name == "--receive-dir" || name == "--wait" || name == "--to" ||
               name == "--trust") {
      auto v = value();
      if (!v) return fail(v.error());
      if (name == "--identity") {
        if (v->empty()) return fail("--identity needs a directory");
        o.identityDir = *v;
      } else if (name == "--listen") {
        st = checkEndpoint(name, *v, false);
        o.listen = *v;
      } else if (name == "--connect") {
        st = checkEndpoint(name, *v, true);
        o.connect.emplace_back(*v);
      } else if (name == "--alias") {
        o.alias = std::string(*v);
      } else if (name == "--receive-dir") {
        if (v->empty()) return fail("--receive-dir needs a directory");
        o.receiveDir = *v;
      } else if (name == "--wait") {
        auto w = parseSeconds(*v);
        if (!w) return fail(errorf("--wait: invalid number of seconds %q", *v));
        o.wait = *w;
      } else {
        auto id = tesspipe::ParseNodeID(*v);
        if (!id || id->IsZero())
          return fail(errorf("%s: invalid node ID %q (want 32 hex digits)", name, *v));
        if (name == "--to") {
          o.to = *id;
        } else {
          o.trust.push_back(*id);
        }
      }
    } else {
      return fail(errorf("unknown option %q", name));
    }
    if (!st) return fail(st.error());
  }
  if (!command)
    return fail("missing command (id, serve, peers, send-text, send-image, send, trust)");
  o.command = *command;
  for (const auto& c : commands) {
    if (c.command != o.command) continue;
    auto n = static_cast<int>(o.args.size());
    if (n < c.minArgs) return fail(errorf("%s: missing operand", c.name));
    if (c.maxArgs >= 0 && n > c.maxArgs)
      return fail(
          errorf("%s: unexpected operand %q", c.name, o.args[static_cast<std::size_t>(c.maxArgs)]));
  }
  if (o.command == Command::Trust) {
    auto id = tesspipe::ParseNodeID(o.args[0]);
    if (!id || id->IsZero())
      return fail(errorf("trust: invalid node ID %q (want 32 hex digits)", o.args[0]));
  }
  if (o.command == Command::SendText && o.args[0].empty())
    return fail("send-text: empty text (nothing to send)");
  return o;
}

std::string usage() {
  return R"(usage: tessivo-cli [options] command [operands]

Runs one node of the Tessivo peer link without a window.

A node accepts clipboard text and files only from the peers it trusts, and sends only
to them: those named with --trust, those listed in trusted.txt in the identity
directory (one NodeID a line, "#" starts a comment; see "trust") and, with --trust-all,
every peer. Content from any other peer is refused with "device not trusted".

commands:
  id                    print this node's NodeID (creates the identity if needed)
  serve                 run the node until SIGINT, SIGTERM or SIGHUP, printing
                        events
  peers                 wait for a peer (see --wait) and print the peer list
  send-text TEXT        push TEXT as clipboard text, at most 262144 bytes ("-" reads
                        standard input); done once it is written to each peer
  send-image FILE       push a PNG file as a clipboard image
  send PATH...          send files and folders (folders walked, hidden files skipped)
  trust HEX             add the NodeID HEX to trusted.txt in the identity directory

options:
  --identity DIR        identity directory (default: cli-identity in the user's data folder)
  --listen HOST:PORT    TCP listen address (default: port 53319, or any free port)
  --connect HOST:PORT   dial this endpoint, again every 2 s while not connected (repeatable)
  --no-discovery        no LAN discovery and no watchdog
  --alias NAME          this node's display name (default: the host name)
  --receive-dir DIR     where received files are stored (default: Downloads)
  --no-accept           refuse incoming clipboard text and files
  --json                print events as JSON lines
  --wait SECONDS        how long sending commands and peers wait for a peer (default 10)
  --to HEX              the target peer's NodeID (default: all connected trusted peers)
  --trust HEX           trust this peer, besides those in trusted.txt (repeatable)
  --trust-all           trust every peer
  -h, --help            show this help
  -V, --version         print the version
)";
}

}  // namespace tesscli
