// The user's preferences: the record, its defaults and the one repair applied when
// loading, the default device name and the choice of the receive folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage.hpp"
#include "store/sysinfo.hpp"

namespace tessivo {

inline constexpr std::string_view kPrefsKey = "prefs_v2";
// The global shortcut that opens the tray panel unless the user chose another.
inline constexpr std::string_view kDefaultHotKey = "alt+space";

// A device whose content this one accepts and to which it sends.
struct trustedDevice {
  std::string ID{};        // "id": its NodeID, 32 lowercase hex digits
  std::string Alias{};     // "alias": its name when it was trusted
  std::int64_t Since = 0;  // "since": when it was trusted, Unix seconds

  friend bool operator==(const trustedDevice&, const trustedDevice&) = default;
};

// Fields in the order the JSON writer emits them.
struct prefs {
  // "alias": the name peers see. Written only when the user chose it (AliasChosen), so
  // that a name never chosen follows the device's name as it is at each start.
  std::string Alias{};
  bool AutoAccept = true;                       // "autoAccept"
  bool AutoClipboard = true;                    // "autoClipboard"
  bool SaveClipImageToDownloads = false;        // "saveClipImageToDownloads"
  bool KeepRunning = true;                      // "keepRunning"
  std::string ReceiveDir{};                     // "receiveDir", left out when empty
  std::vector<std::string> KnownEndpoints{};    // "knownEndpoints", left out when empty
  std::vector<std::string> AddedEndpoints{};    // "addedEndpoints", left out when empty
  std::vector<trustedDevice> TrustedDevices{};  // "trustedDevices", left out when empty
  bool TrustNewDevices = false;  // "trustNewDevices", left out when false: every peer is trusted
  std::string HotKey{};          // "hotKey": the panel's global shortcut; empty: kDefaultHotKey
  bool AliasChosen = false;      // no key of its own: whether "alias" is stored

  friend bool operator==(const prefs&, const prefs&) = default;
};

// The default device name: the reported device name, else the host name without a
// ".local" suffix (never "localhost"), else a name for the operating system.
std::string defaultDeviceAlias(const deviceFacts& device);

// The longest device name kept, in code points: what peers keep of an alias.
inline constexpr std::size_t kMaxAliasRunes = 64;

// Makes `name` the device name the user chose: trimmed and cut to kMaxAliasRunes code
// points (never inside one). A name of only white space clears the choice, and the
// default name of `device` applies again.
void chooseAlias(prefs& p, std::string_view name, const deviceFacts& device);

// The stored preferences over the defaults: no record or invalid JSON gives the
// defaults, a key of the wrong type keeps its default while the others load, and an
// alias of only white space is replaced by the default name. Trusted devices that are
// not objects or whose id is not a NodeID in hex are dropped. Fails with the storage's
// error when a record exists but cannot be read; the caller then runs on the defaults
// and must not write them over that record, which may read again at the next start.
tess::Result<prefs> readPrefs(KeyValueStorage& storage, const deviceFacts& device);

// readPrefs, with the defaults for a record that cannot be read.
prefs loadPrefs(KeyValueStorage& storage, const deviceFacts& device);

// The record as JSON text, in field order, optional keys left out when empty.
std::string encodePrefs(const prefs& p);

// Writes p under key. A failure leaves the stored record as it was; the caller says so
// (the next change writes the whole record again).
[[nodiscard]] tess::Status saveJSON(KeyValueStorage& storage, std::string_view key, const prefs& p);

// The folder received files go to: the chosen folder, else the user's Downloads
// folder, else home/Downloads when it is a folder, else the data folder's "Received",
// else this user's private folder in the system temporary folder (privateTempDir,
// which makes it). Not created here in the other cases. "" only when not even the
// private folder can be made, which the receive store refuses.
std::string receiveDir(std::string_view chosen, const folderFacts& folders);

}  // namespace tessivo
