// The registry below HKEY_CURRENT_USER, and the process's environment.
#include <windows.h>

#include <cstring>
#include <vector>

#include "native_windows.hpp"
#include "platform_windows.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

using win::wide;

namespace {

// Counted in wide characters, not bytes; it sizes the name buffer in keyNames and the path buffer
// in ownPath.
constexpr DWORD kNameUnits = 32768;

// Keeps the Windows error text and, for the two "not found" codes, adds errRegistryNotFound as the
// cause. deleteValue, keyNames and keyExists test for that cause to tell an absent key from a real
// failure, so a new call site should build its errors here too.
Error regError(std::string_view op, std::string_view key, LSTATUS code) {
  auto e = win::winError(tess::sprintf("registry %s %s", op, key), static_cast<DWORD>(code));
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return std::move(e).WithCause(errRegistryNotFound);
  return e;
}

// Owns one open key handle and closes it on destruction. Copying is disabled because two owners
// would close the same handle twice. put() exposes the slot for the API to fill and must be used
// on an empty object, since a handle already held there would be overwritten without being closed.
class regKey {
 public:
  regKey() = default;
  ~regKey() {
    if (k_) ::RegCloseKey(k_);
  }
  regKey(const regKey&) = delete;
  regKey& operator=(const regKey&) = delete;
  HKEY* put() { return &k_; }
  HKEY get() const { return k_; }

 private:
  HKEY k_ = nullptr;
};

// Opens (or creates) key with read and write access.
Result<std::unique_ptr<regKey>> openKey(const std::string& path, bool create) {
  // Held by pointer because regKey can be neither copied nor moved into the Result.
  auto k = std::make_unique<regKey>();
  // The create branch also opens a key that already exists, and it makes missing parent keys on
  // the way.
  LSTATUS rc = create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                          k->put(), nullptr)
                      : ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0,
                                        KEY_READ | KEY_WRITE, k->put());
  if (rc != ERROR_SUCCESS) return tess::fail(regError("open", path, rc));
  return k;
}

}  // namespace

// Returns the value's type and raw bytes without decoding them. An absent key and an absent value
// both come back as errRegistryNotFound.
Result<RegValue> Win32Platform::readValue(const std::string& key, const std::string& name) {
  auto k = openKey(key, false);
  if (!k) return tess::fail(k.error());
  std::wstring n = wide(name);
  DWORD type = 0, size = 0;
  // With a null data pointer the call only reports the type and the size in bytes.
  LSTATUS rc = ::RegQueryValueExW((*k)->get(), n.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return tess::fail(regError("read", key + "\\" + name, rc));
  std::vector<BYTE> buf;
  // The value can grow between the two calls. If it goes from 10 to 30 bytes, the query returns
  // ERROR_MORE_DATA with size set to 30, and the next pass retries with a buffer that fits.
  do {
    buf.resize(size);
    rc = ::RegQueryValueExW((*k)->get(), n.c_str(), nullptr, &type, buf.data(), &size);
  } while (rc == ERROR_MORE_DATA);
  if (rc != ERROR_SUCCESS) return tess::fail(regError("read", key + "\\" + name, rc));
  RegValue v{type, {}};
  // The value may also have shrunk since the size query, so the count from the last call decides
  // how much is copied, not the buffer's length.
  v.data.resize(std::min<size_t>(size, buf.size()));
  std::memcpy(v.data.data(), buf.data(), v.data.size());
  return v;
}

// Creates the key when it is absent. The bytes go in as given, so for string types the caller has
// to include the UTF-16 terminator in data.
Status Win32Platform::writeValue(const std::string& key, const std::string& name, uint32_t type,
                                 std::span<const std::byte> data) {
  auto k = openKey(key, true);
  if (!k) return tess::fail(k.error());
  LSTATUS rc =
      ::RegSetValueExW((*k)->get(), wide(name).c_str(), 0, type,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (rc != ERROR_SUCCESS) return tess::fail(regError("write", key + "\\" + name, rc));
  return {};
}

Status Win32Platform::deleteValue(const std::string& key, const std::string& name) {
  auto k = openKey(key, false);
  // An absent key means the value is gone already, which counts as success, so deleting twice is
  // harmless.
  if (!k) return k.error().is(errRegistryNotFound) ? Status{} : tess::fail(k.error());
  LSTATUS rc = ::RegDeleteValueW((*k)->get(), wide(name).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return tess::fail(regError("delete", key + "\\" + name, rc));
  return {};
}

// Removes the key itself with its values and subkeys; a key that is not there counts as success.
Status Win32Platform::deleteTree(const std::string& key) {
  LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(key).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
    return tess::fail(regError("delete", key, rc));
  return {};
}

// Lists value names when values is true and subkey names otherwise. An absent key gives an empty
// list, not an error.
Result<std::vector<std::string>> Win32Platform::keyNames(const std::string& key, bool values) {
  std::vector<std::string> out;
  auto k = openKey(key, false);
  if (!k) {
    if (k.error().is(errRegistryNotFound)) return out;
    return tess::fail(k.error());
  }
  std::vector<wchar_t> name(kNameUnits);
  for (DWORD i = 0;; ++i) {
    // len is the buffer's capacity going in and the name's length coming out, so it is reset on
    // each pass. Left at 3 after a three-letter name, it would make the next longer name fail.
    DWORD len = kNameUnits;
    LSTATUS rc = values ? ::RegEnumValueW((*k)->get(), i, name.data(), &len, nullptr, nullptr,
                                          nullptr, nullptr)
                        : ::RegEnumKeyExW((*k)->get(), i, name.data(), &len, nullptr, nullptr,
                                          nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return out;
    if (rc != ERROR_SUCCESS) return tess::fail(regError("list", key, rc));
    out.push_back(win::narrow(std::wstring_view(name.data(), len)));
  }
}

// Both lists must have been read and be empty; if either listing fails, the key stays. The check
// on values matters because RegDeleteKeyW refuses a key with subkeys but would delete one that
// still holds values.
void Win32Platform::deleteEmptyKey(const std::string& key) {
  auto subs = keyNames(key, false);
  auto vals = keyNames(key, true);
  if (!subs || !vals || !subs->empty() || !vals->empty()) return;
  (void)::RegDeleteKeyW(HKEY_CURRENT_USER, wide(key).c_str());
}

Result<bool> Win32Platform::keyExists(const std::string& key) {
  auto k = openKey(key, false);
  if (k) return true;
  // Only "not found" becomes false; another failure, such as denied access, is returned as an
  // error.
  if (k.error().is(errRegistryNotFound)) return false;
  return tess::fail(k.error());
}

std::string Win32Platform::expandEnvironment(const std::string& text) {
  std::wstring in = wide(text);
  // The returned size includes the terminator. If the text expands to six characters, n and m are
  // both 7 and the final resize keeps 6.
  DWORD n = ::ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  DWORD m = ::ExpandEnvironmentStringsW(in.c_str(), out.data(), n);
  // m exceeds n when a variable grew between the calls; the unexpanded text is then returned.
  if (m == 0 || m > n) return text;
  out.resize(m - 1);
  return win::narrow(out);
}

void Win32Platform::broadcastEnvironmentChange() {
  // Running programs learn of a changed environment in the registry only through this message. The
  // timeout of 2000 ms and the abort flag keep a hung window from blocking the installer.
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 2000, &result);
}

std::string Win32Platform::environment(const std::string& name) {
  std::wstring n = wide(name);
  // The size query counts the terminator but the second call does not: for "abc" size is 4 and got
  // is 3. A got of size or more therefore means the variable grew in between. Unset and empty
  // variables both return an empty string.
  DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring v(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(n.c_str(), v.data(), size);
  if (got == 0 || got >= size) return {};
  v.resize(got);
  return win::narrow(v);
}

// A null value removes the variable from this process's environment only; the registry is not
// touched.
void Win32Platform::unsetEnvironment(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

Result<std::string> Win32Platform::currentDirectory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring d(n, L'\0');
  DWORD got = ::GetCurrentDirectoryW(n, d.data());
  // On success got leaves out the terminator and is below n, so a larger result means the
  // directory changed to a longer path after the size query.
  if (got == 0 || got >= n) return tess::fail(win::winError("current directory", ::GetLastError()));
  d.resize(got);
  return win::narrow(d);
}

Result<std::string> Win32Platform::fullPathName(const std::string& path) {
  std::wstring in = wide(path);
  DWORD n = ::GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (n == 0) return tess::fail(win::winError("full path of " + path, ::GetLastError()));
  std::wstring out(n, L'\0');
  DWORD got = ::GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
  if (got == 0 || got >= n)
    return tess::fail(win::winError("full path of " + path, ::GetLastError()));
  out.resize(got);
  return win::narrow(out);
}

Result<std::string> Win32Platform::ownPath() {
  std::wstring p(kNameUnits, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, p.data(), kNameUnits);
  // The call has no size query; a path that does not fit is cut off and reported as the full
  // buffer size, hence the test for equality.
  if (n == 0 || n >= kNameUnits) return tess::fail(win::winError("own path", ::GetLastError()));
  p.resize(n);
  return win::narrow(p);
}

uint16_t Win32Platform::userLanguage() { return ::GetUserDefaultUILanguage(); }

void Win32Platform::writeError(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tessinst
