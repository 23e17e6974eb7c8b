// Reading and writing the stored records with nlohmann-json, without exceptions: a
// field of the wrong type keeps its value, and text that is not valid UTF-8 is written
// with U+FFFD in its place rather than failing the whole record.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

inline void readString(const nlohmann::json& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) out = it->get<std::string>();
}

inline void readBool(const nlohmann::json& obj, std::string_view key, bool& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

// A whole number in the signed 64-bit range; fractions and larger values are of the
// wrong type.
inline void readInt64(const nlohmann::json& obj, std::string_view key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(v);
  } else if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
  }
}

// A list of texts; entries that are not texts are dropped, null empties the list.
inline void readStrings(const nlohmann::json& obj, std::string_view key,
                        std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (it->is_null()) {
    out.clear();
  } else if (it->is_array()) {
    out.clear();
    for (const auto& v : *it) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
}

inline std::string dumpJSON(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tessivo
