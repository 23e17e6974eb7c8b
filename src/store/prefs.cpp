#include "store/prefs.hpp"

#include <nlohmann/json.hpp>

#include "store/json_io.hpp"
#include "tess/utf8.hpp"

namespace tessivo {

namespace {

bool isNodeHex(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void readTrusted(const nlohmann::json& obj, std::vector<trustedDevice>& out) {
  auto it = obj.find("trustedDevices");
  if (it == obj.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    trustedDevice d;
    readString(e, "id", d.ID);
    readString(e, "alias", d.Alias);
    readInt64(e, "since", d.Since);
    if (!isNodeHex(d.ID)) continue;
    bool dup = false;
    for (const auto& have : out) dup = dup || have.ID == d.ID;
    if (!dup) out.push_back(std::move(d));
  }
}

}  // namespace

std::string defaultDeviceAlias(const deviceFacts& device) {
  std::string_view name = tess::trimSpace(device.deviceName);
  if (!name.empty()) return std::string(name);
  if (device.hostName && !device.hostName->empty() && *device.hostName != "localhost") {
    std::string host = *device.hostName;
    if (host.size() > 6 && host.ends_with(".local")) host.resize(host.size() - 6);
    return host;
  }
  const std::string& os = device.osName;
  if (os == "linux") return "Linux";
  if (os == "macos") return "Mac";
  if (os == "android") return "Android";
  if (os == "windows") return "PC";
  if (os == "ios") return "iPhone";
  return "Tessivo";
}

void chooseAlias(prefs& p, std::string_view name, const deviceFacts& device) {
  std::string_view trimmed = tess::trimSpace(name);
  if (trimmed.empty()) {
    p.Alias = defaultDeviceAlias(device);
    p.AliasChosen = false;
    return;
  }
  std::string valid = tess::validUtf8(trimmed);
  std::size_t runes = 0, cut = 0;
  for (; cut < valid.size(); ++cut) {
    if ((static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) continue;  // continuation
    if (runes++ == kMaxAliasRunes) break;
  }
  valid.resize(cut);
  p.Alias = std::string(tess::trimSpace(valid));
  p.AliasChosen = true;
}

tess::Result<prefs> readPrefs(KeyValueStorage& storage, const deviceFacts& device) {
  auto text = storage.read(kPrefsKey);
  if (!text) return tess::fail(std::move(text.error()));
  prefs p;
  p.Alias = defaultDeviceAlias(device);
  if (*text) {
    const auto doc = nlohmann::json::parse(**text, nullptr, false);
    if (doc.is_object()) {
      // Records of earlier versions always held the alias; it is kept as chosen.
      std::string stored;
      readString(doc, "alias", stored);
      if (!tess::trimSpace(stored).empty()) {
        p.Alias = std::move(stored);
        p.AliasChosen = true;
      }
      readBool(doc, "autoAccept", p.AutoAccept);
      readBool(doc, "autoClipboard", p.AutoClipboard);
      readBool(doc, "saveClipImageToDownloads", p.SaveClipImageToDownloads);
      readBool(doc, "keepRunning", p.KeepRunning);
      readString(doc, "receiveDir", p.ReceiveDir);
      readStrings(doc, "knownEndpoints", p.KnownEndpoints);
      readStrings(doc, "addedEndpoints", p.AddedEndpoints);
      readTrusted(doc, p.TrustedDevices);
      readBool(doc, "trustNewDevices", p.TrustNewDevices);
      readString(doc, "hotKey", p.HotKey);
    }
  }
  if (tess::trimSpace(p.Alias).empty()) p.Alias = defaultDeviceAlias(device);
  return p;
}

prefs loadPrefs(KeyValueStorage& storage, const deviceFacts& device) {
  auto p = readPrefs(storage, device);
  if (p) return std::move(*p);
  prefs defaults;
  defaults.Alias = defaultDeviceAlias(device);
  return defaults;
}

std::string encodePrefs(const prefs& p) {
  nlohmann::ordered_json j;
  if (p.AliasChosen) j["alias"] = p.Alias;
  j["autoAccept"] = p.AutoAccept;
  j["autoClipboard"] = p.AutoClipboard;
  j["saveClipImageToDownloads"] = p.SaveClipImageToDownloads;
  j["keepRunning"] = p.KeepRunning;
  if (!p.ReceiveDir.empty()) j["receiveDir"] = p.ReceiveDir;
  if (!p.KnownEndpoints.empty()) j["knownEndpoints"] = p.KnownEndpoints;
  if (!p.AddedEndpoints.empty()) j["addedEndpoints"] = p.AddedEndpoints;
  if (!p.TrustedDevices.empty()) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& d : p.TrustedDevices) {
      nlohmann::ordered_json e;
      e["id"] = d.ID;
      e["alias"] = d.Alias;
      e["since"] = d.Since;
      arr.push_back(std::move(e));
    }
    j["trustedDevices"] = std::move(arr);
  }
  if (p.TrustNewDevices) j["trustNewDevices"] = true;
  if (!p.HotKey.empty()) j["hotKey"] = p.HotKey;
  return dumpJSON(j);
}

tess::Status saveJSON(KeyValueStorage& storage, std::string_view key, const prefs& p) {
  return storage.write(key, encodePrefs(p));
}

std::string receiveDir(std::string_view chosen, const folderFacts& folders) {
  if (!chosen.empty()) return std::string(chosen);
  if (folders.downloads && !folders.downloads->empty()) return *folders.downloads;
  if (!folders.home.empty()) {
    std::error_code ec;
    auto candidate = fromUtf8(folders.home) / "Downloads";
    if (std::filesystem::is_directory(candidate, ec)) return toUtf8(candidate);
  }
  if (!folders.dataDir.empty()) return toUtf8(fromUtf8(folders.dataDir) / "Received");
  // Not the temporary folder itself: there another user could read what arrives, or
  // lay a link where a received file is about to be written.
  return privateTempDir(folders.tempDir).value_or("");
}

}  // namespace tessivo
