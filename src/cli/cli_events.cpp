#include "cli/cli_events.hpp"

#include <nlohmann/json.hpp>

#include "cli/terminal.hpp"
#include "tess/fmt.hpp"
#include "tesspipe/hostport.hpp"

namespace tesscli {

namespace {

using json = nlohmann::ordered_json;

// Peers choose aliases and file names; never let invalid UTF-8 break a line, nor a
// control character in a string act on a terminal that shows it.
std::string dump(const json& j) {
  return jsonForTerminal(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::int64_t rttMicros(const tesspipe::PeerInfo& p) {
  return std::chrono::duration_cast<std::chrono::microseconds>(p.RTT).count();
}

// Human-readable lines keep to one line, and peer text cannot act on the terminal.
std::string oneLine(const std::string& s) { return forTerminal(s); }

}  // namespace

std::string eventFormat::ready(const tesspipe::NodeID& id, int port) const {
  if (!json_) return tess::sprintf("ready: %s listening on port %d", id.Hex(), port);
  json j;
  j["event"] = "ready";
  j["id"] = id.Hex();
  j["port"] = port;
  return dump(j);
}

std::string eventFormat::peers(const std::vector<tesspipe::PeerInfo>& peers) const {
  return listing("peers", peers);
}

std::string eventFormat::strangers(const std::vector<tesspipe::PeerInfo>& peers) const {
  return listing("strangers", peers);
}

std::string eventFormat::listing(const char* name,
                                 const std::vector<tesspipe::PeerInfo>& peers) const {
  if (!json_) {
    if (peers.empty()) return tess::sprintf("%s: none", name);
    std::string out = tess::sprintf("%s: %d", name, static_cast<int>(peers.size()));
    for (const auto& p : peers) {
      out += tess::sprintf("\n  %s  %s  %s", p.ID.Hex(), oneLine(p.Alias),
                           tesspipe::joinHostPort(p.IP, static_cast<int>(p.ListenPort)));
      if (!p.Platform.empty()) out += "  " + oneLine(p.Platform);
      if (rttMicros(p) > 0)
        out += tess::sprintf("  %.1f ms", static_cast<double>(rttMicros(p)) / 1000.0);
    }
    return out;
  }
  json list = json::array();
  for (const auto& p : peers) {
    json e;
    e["id"] = p.ID.Hex();
    e["alias"] = p.Alias;
    e["model"] = p.Model;
    e["platform"] = p.Platform;
    e["ip"] = p.IP;
    e["port"] = p.ListenPort;
    e["rttMicros"] = rttMicros(p);
    list.push_back(std::move(e));
  }
  json j;
  j["event"] = name;
  j["peers"] = std::move(list);
  return dump(j);
}

std::string eventFormat::text(const tesspipe::PeerInfo& from, const std::string& text) const {
  if (!json_) return tess::sprintf("text from %s: %s", oneLine(from.Alias), oneLine(text));
  json j;
  j["event"] = "text";
  j["from"] = from.ID.Hex();
  j["alias"] = from.Alias;
  j["text"] = text;
  return dump(j);
}

std::string eventFormat::image(const tesspipe::PeerInfo& from, std::int64_t bytes,
                               const std::string& path) const {
  if (!json_) {
    return tess::sprintf("image from %s: %d bytes saved to %s", oneLine(from.Alias),
                         static_cast<long long>(bytes), oneLine(path));
  }
  json j;
  j["event"] = "image";
  j["from"] = from.ID.Hex();
  j["alias"] = from.Alias;
  j["bytes"] = bytes;
  j["path"] = path;
  return dump(j);
}

std::string eventFormat::file(const tesspipe::PeerInfo& from,
                              const tesspipe::ReceivedFile& f) const {
  if (!json_) {
    return tess::sprintf("file from %s: %s (%d bytes) saved to %s", oneLine(from.Alias),
                         oneLine(f.Name), static_cast<long long>(f.Size), oneLine(f.Path));
  }
  json j;
  j["event"] = "file";
  j["from"] = from.ID.Hex();
  j["alias"] = from.Alias;
  j["name"] = f.Name;
  j["path"] = f.Path;
  j["relative"] = f.Relative;
  j["size"] = f.Size;
  j["mime"] = f.MIME;
  j["clipboard"] = f.Clipboard;
  return dump(j);
}

std::string eventFormat::progress(const tesspipe::TransferProgress& p) const {
  if (!json_) {
    return tess::sprintf(
        "%s %s %s: %d of %d bytes%s", p.Direction == "in" ? "receiving" : "sending",
        oneLine(p.FileName),
        p.Direction == "in" ? "from " + oneLine(p.PeerAlias) : "to " + oneLine(p.PeerAlias),
        static_cast<long long>(p.Bytes), static_cast<long long>(p.Total), p.Done ? ", done" : "");
  }
  json j;
  j["event"] = "progress";
  j["alias"] = p.PeerAlias;
  j["file"] = p.FileName;
  j["direction"] = p.Direction;
  j["bytes"] = p.Bytes;
  j["total"] = p.Total;
  j["done"] = p.Done;
  return dump(j);
}

}  // namespace tesscli
