// The installer and uninstaller end to end on a Windows API (Wine): each case runs in a
// fresh prefix (run-case) against real setups packed by tessivo-pack, and looks at
// what a user's system holds afterwards: files, registry, shortcuts, processes.
#include <windows.h>
// After windows.h: these need its types.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "archive.hpp"
#include "payload.hpp"
#include "png_windows.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.tessivo.E2E";

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// The build folder of the setups, as Wine shows the host's files (Z:).
fs::path e2eDir() {
  std::wstring unix = env(L"TESS_E2E_DIR");
  for (auto& c : unix) {
    if (c == L'/') c = L'\\';
  }
  return fs::path(L"Z:" + unix);
}

fs::path setup(const char* variant) {
  return e2eDir() / (std::string("setup-") + variant + ".exe");
}

fs::path knownFolder(int csidl) {
  wchar_t buf[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf);
  return fs::path(buf);
}

fs::path defaultDir() { return knownFolder(CSIDL_LOCAL_APPDATA) / "Programs" / "Tessivo"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test app's record of its starts and ends (TESSIVO_TESTAPP_LOG, inherited).
fs::path appLog() { return fs::temp_directory_path() / "testapp.log"; }

std::vector<std::string> appLines() {
  std::vector<std::string> out;
  std::ifstream in(appLog());
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t countLines(std::string_view needle) {
  size_t n = 0;
  for (const auto& l : appLines()) n += l.find(needle) != std::string::npos;
  return n;
}

struct Proc {
  HANDLE process = nullptr;
  DWORD pid = 0;
  fs::path err;
};

std::wstring quoted(const fs::path& p) { return L"\"" + p.wstring() + L"\""; }

Proc start(const std::wstring& commandLine) {
  static int counter = 0;
  Proc p;
  p.err = fs::temp_directory_path() / ("stderr-" + std::to_string(++counter) + ".txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE err =
      ::CreateFileW(p.err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err;
  si.hStdOutput = err;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLine;
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    ADD_FAILURE() << "cannot start " << fs::path(commandLine).string();
  ::CloseHandle(err);
  ::CloseHandle(pi.hThread);
  p.process = pi.hProcess;
  p.pid = pi.dwProcessId;
  return p;
}

struct Ended {
  DWORD code = 999;
  std::string err;
};

Ended wait(Proc& p, DWORD ms = 60000) {
  Ended e;
  if (::WaitForSingleObject(p.process, ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(p.process, 999);
    ADD_FAILURE() << "timed out";
  }
  ::GetExitCodeProcess(p.process, &e.code);
  ::CloseHandle(p.process);
  // Standard error is in text mode: lines end in CR LF.
  for (char c : slurp(p.err)) {
    if (c != '\r') e.err += c;
  }
  return e;
}

Ended run(const std::wstring& commandLine) {
  Proc p = start(commandLine);
  return wait(p);
}

// Registry below HKEY_CURRENT_USER: the value's type and its text (or number).
struct Value {
  DWORD type = 0;
  std::wstring text;
  DWORD number = 0;
  bool present = false;
};

Value value(const std::wstring& key, const wchar_t* name) {
  Value v;
  BYTE buf[65536];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, buf,
                     &size) != ERROR_SUCCESS)
    return v;
  v.present = true;
  if (v.type == REG_DWORD) {
    std::memcpy(&v.number, buf, 4);
  } else {
    v.text.assign(reinterpret_cast<wchar_t*>(buf), size / sizeof(wchar_t));
    while (!v.text.empty() && v.text.back() == 0 && v.type != REG_MULTI_SZ) v.text.pop_back();
  }
  return v;
}

// The system's text for an error code as the installer shows it: "<text> (error N)".
std::string winText(DWORD code) {
  wchar_t buf[512] = {};
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, 512, nullptr);
  std::wstring w(buf, n);
  while (!w.empty() &&
         (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.' || w.back() == L' '))
    w.pop_back();
  return fs::path(w).string() + " (error " + std::to_string(code) + ")";
}

bool keyExists(const std::wstring& key) {
  HKEY k = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  ::RegCloseKey(k);
  return true;
}

void setText(const std::wstring& key, const wchar_t* name, const std::wstring& text,
             DWORD type = REG_SZ) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, type, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Every file below dir, relative, with forward slashes.
std::vector<std::string> files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).generic_string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::wstring shortcutTarget(const fs::path& lnk) {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  std::wstring target;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) {
    wchar_t buf[MAX_PATH] = {};
    if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) target = buf;
  }
  if (file) file->Release();
  if (link) link->Release();
  return target;
}

void makeShortcut(const fs::path& lnk, const fs::path& target) {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->SetPath(target.c_str())) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    EXPECT_TRUE(SUCCEEDED(file->Save(lnk.c_str(), TRUE)));
  }
  if (file) file->Release();
  if (link) link->Release();
}

class E2E : public testing::Test {
 protected:
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_LOG", appLog().c_str());
    fs::remove(appLog());
  }
  void TearDown() override { ::CoUninitialize(); }

  void installSilently(const char* variant, const std::wstring& extra = L"") {
    auto r = run(quoted(setup(variant)) + L" /S" + extra);
    ASSERT_EQ(r.code, 0u) << r.err;
  }
};

bool hasChild(HWND w, const wchar_t* cls) {
  return ::FindWindowExW(w, nullptr, cls, nullptr) != nullptr || [&] {
    // Task dialogs nest their controls one level down.
    for (HWND c = ::FindWindowExW(w, nullptr, nullptr, nullptr); c;
         c = ::FindWindowExW(w, c, nullptr, nullptr))
      if (::FindWindowExW(c, nullptr, cls, nullptr)) return true;
    return false;
  }();
}

// A dialog of a process: a visible top-level window of the dialog class other than
// skip, holding a control of class child when one is named (or, when without is set,
// holding none of that class).
HWND dialogOf(DWORD pid, HWND skip = nullptr, std::chrono::milliseconds limit = 30s,
              const wchar_t* child = nullptr, bool without = false) {
  struct Search {
    DWORD pid;
    HWND skip;
    HWND found;
    const wchar_t* child;
    bool without;
  } s{pid, skip, nullptr, child, without};
  auto until = std::chrono::steady_clock::now() + limit;
  while (!s.found && std::chrono::steady_clock::now() < until) {
    ::EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
          auto* s = reinterpret_cast<Search*>(l);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          wchar_t cls[64] = {};
          ::GetClassNameW(w, cls, 64);
          if (pid == s->pid && w != s->skip && ::IsWindowVisible(w) &&
              std::wstring(cls) == L"#32770" &&
              (!s->child || hasChild(w, s->child) != s->without)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found) std::this_thread::sleep_for(100ms);
  }
  return s.found;
}

void screenshot(HWND w, const std::string& name) {
  std::this_thread::sleep_for(700ms);  // let it paint
  fs::create_directories(e2eDir() / "screenshots");
  EXPECT_TRUE(e2e::captureWindow(w, (e2eDir() / "screenshots" / (name + ".png")).wstring()))
      << name;
}

void waitGone(HWND w) {
  for (int i = 0; i < 300 && ::IsWindow(w); ++i) std::this_thread::sleep_for(100ms);
}

TEST_F(E2E, SilentInstallRegistersEverything) {
  installSilently("v1");
  const fs::path dir = defaultDir();
  EXPECT_EQ(files(dir),
            (std::vector<std::string>{"THIRD_PARTY_NOTICES.txt", "Tessivo.exe", "Uninstall.exe",
                                      "WexoInstalled.json", "docs/", "docs/readme.txt"}));
  const std::wstring d = dir.wstring(), exe = (dir / "Tessivo.exe").wstring();
  const std::wstring uninstall = L"\"" + (dir / "Uninstall.exe").wstring() + L"\"";
  struct Want {
    const wchar_t* name;
    DWORD type;
    std::wstring text;
  };
  for (const Want& w : {
           Want{L"DisplayName", REG_SZ, L"Tessivo"},
           Want{L"DisplayVersion", REG_SZ, L"0.3.0"},
           Want{L"DisplayIcon", REG_SZ, exe},
           Want{L"InstallLocation", REG_SZ, d},
           Want{L"UninstallString", REG_SZ, uninstall},
           Want{L"QuietUninstallString", REG_SZ, uninstall + L" /S"},
           Want{L"WexoPathAddedDir", REG_SZ, d},
           Want{L"WexoInstalledFiles", REG_MULTI_SZ,
                std::wstring(L"Tessivo.exe\0THIRD_PARTY_NOTICES.txt\0docs/readme.txt\0\0", 53)},
           Want{L"WexoInstalledDirs", REG_MULTI_SZ, std::wstring(L"docs\0\0", 6)},
       }) {
    SCOPED_TRACE(fs::path(w.name).string());
    Value v = value(kKey, w.name);
    EXPECT_EQ(v.type, w.type);
    EXPECT_TRUE(v.text == w.text) << fs::path(v.text).string();
  }
  EXPECT_EQ(value(kKey, L"NoModify").number, 1u);
  EXPECT_EQ(value(kKey, L"NoRepair").type, static_cast<DWORD>(REG_DWORD));
  EXPECT_FALSE(value(kKey, L"Publisher").present);
  EXPECT_EQ(shortcutTarget(knownFolder(CSIDL_PROGRAMS) / "Tessivo.lnk"), exe);
  EXPECT_FALSE(fs::exists(knownFolder(CSIDL_DESKTOPDIRECTORY) / "Tessivo.lnk"));
  // The file type and the URL scheme.
  EXPECT_EQ(value(L"Software\\Classes\\Tessivo.Clip", nullptr).text, L"Tessivo clip");
  EXPECT_EQ(value(L"Software\\Classes\\Tessivo.Clip\\shell\\open\\command", nullptr).text,
            L"\"" + exe + L"\" \"%1\"");
  EXPECT_EQ(value(L"Software\\Classes\\Tessivo.Clip\\DefaultIcon", nullptr).text,
            L"\"" + exe + L"\",0");
  EXPECT_TRUE(value(L"Software\\Classes\\.tclip\\OpenWithProgids", L"Tessivo.Clip").present);
  EXPECT_EQ(value(L"Software\\Classes\\tessivo-e2e", nullptr).text, L"URL:Tessivo");
  EXPECT_TRUE(value(L"Software\\Classes\\tessivo-e2e", L"URL Protocol").present);
  EXPECT_EQ(value(L"Software\\Classes\\tessivo-e2e\\shell\\open\\command", nullptr).text,
            L"\"" + exe + L"\" -- \"%1\"");
  EXPECT_EQ(value(L"Environment", L"Path").text, d);
  // One registration run, nothing else started.
  EXPECT_EQ(countLines("--wexo-register-toast="), 1u);
  EXPECT_EQ(appLines().size(), 1u);

  // With /RELAUNCH the app is started, in its folder.
  installSilently("v1", L" /RELAUNCH");
  for (int i = 0; i < 50 && appLines().size() < 3; ++i) std::this_thread::sleep_for(100ms);
  auto lines = appLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "started cwd=" + dir.string() + " cmd=\"" + (dir / "Tessivo.exe").string() + "\"");
  run(quoted(setup("v1")) + L" /S");  // closes it again
}

TEST_F(E2E, ReinstallDropsFilesAndAnotherFolderMovesTheRecord) {
  installSilently("v1");
  installSilently("v2");
  const fs::path dir = defaultDir();
  const std::vector<std::string> v2Files = {"THIRD_PARTY_NOTICES.txt", "Tessivo.exe",
                                            "Uninstall.exe", "WexoInstalled.json"};
  EXPECT_EQ(files(dir), v2Files);
  EXPECT_FALSE(value(kKey, L"WexoInstalledDirs").present);
  const fs::path other = fs::temp_directory_path() / "Other Place";
  installSilently("v2", L" /D=" + other.wstring());
  EXPECT_EQ(files(dir), v2Files) << "the old installation stays";
  EXPECT_EQ(value(kKey, L"InstallLocation").text, other.wstring());
  EXPECT_EQ(value(L"Environment", L"Path").text, other.wstring()) << "the Path entry moved";
  EXPECT_TRUE(fs::exists(other / "Tessivo.exe"));
}

TEST_F(E2E, InstallClosesTheRunningAppAndHoldsTheLock) {
  installSilently("v1");
  const fs::path exe = defaultDir() / "Tessivo.exe";
  Proc app = start(quoted(exe));
  std::this_thread::sleep_for(1500ms);
  installSilently("v1");
  EXPECT_EQ(::WaitForSingleObject(app.process, 0), WAIT_OBJECT_0);
  EXPECT_EQ(countLines("ended on request"), 1u);

  // A copy that refuses to end is terminated after 5 s; a second installer started
  // meanwhile fails at once.
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_IGNORE", L"1");
  Proc stubborn = start(quoted(exe));
  std::this_thread::sleep_for(1500ms);
  auto t0 = std::chrono::steady_clock::now();
  Proc first = start(quoted(setup("v1")) + L" /S");
  std::this_thread::sleep_for(1500ms);
  auto second = run(quoted(setup("v1")) + L" /S");
  auto secondTook = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(second.code, 1u);
  EXPECT_EQ(second.err, "another installer for this app is running\n");
  auto r = wait(first);
  auto took = std::chrono::steady_clock::now() - t0;
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_IGNORE", nullptr);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(::WaitForSingleObject(stubborn.process, 0), WAIT_OBJECT_0);
  EXPECT_GE(took, 5s);
  EXPECT_LT(secondTook, 5s);
  EXPECT_GE(countLines("asked to end"), 2u);
}

TEST_F(E2E, SilentUninstallRemovesEverythingAndItself) {
  setText(L"Environment", L"Path", L"C:\\Tools;%SystemRoot%", REG_EXPAND_SZ);
  installSilently("v1");
  const fs::path dir = defaultDir();
  const std::wstring exe = (dir / "Tessivo.exe").wstring();
  const std::wstring run_ = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  setText(run_, L"io.tessivo.E2E", L"\"" + exe + L"\" --background");
  setText(run_, L"Other", L"C:\\Other\\other.exe");
  // Another program took the URL scheme over; its class stays.
  setText(L"Software\\Classes\\tessivo-e2e\\shell\\open\\command", nullptr,
          L"\"C:\\Other\\other.exe\" \"%1\"");
  const fs::path data = knownFolder(CSIDL_APPDATA) / "io.tessivo.E2E";
  fs::create_directories(data / "logs");
  std::ofstream(data / "logs" / "today.log") << "log";
  std::ofstream(data / "prefs.json") << "{}";
  EXPECT_EQ(value(L"Environment", L"Path").text, L"C:\\Tools;%SystemRoot%;" + dir.wstring());

  std::wstring quiet = value(kKey, L"QuietUninstallString").text;
  auto r = run(quiet);
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_FALSE(keyExists(kKey));
  EXPECT_FALSE(fs::exists(knownFolder(CSIDL_PROGRAMS) / "Tessivo.lnk"));
  EXPECT_FALSE(keyExists(L"Software\\Classes\\Tessivo.Clip"));
  EXPECT_FALSE(keyExists(L"Software\\Classes\\.tclip"));
  EXPECT_TRUE(keyExists(L"Software\\Classes\\tessivo-e2e\\shell\\open\\command"));
  Value path = value(L"Environment", L"Path");
  EXPECT_EQ(path.text, L"C:\\Tools;%SystemRoot%");
  EXPECT_EQ(path.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_FALSE(value(run_, L"io.tessivo.E2E").present);
  EXPECT_TRUE(value(run_, L"Other").present);
  EXPECT_FALSE(fs::exists(data / "logs"));
  EXPECT_TRUE(fs::exists(data / "prefs.json"));
  EXPECT_EQ(countLines("--wexo-unregister-toast"), 1u);
  // The installation folder goes as soon as the copy has moved the waiting Uninstall.exe
  // next to itself; the clean-up command then removes the copy and its folder. Wine's
  // cmd runs the loop's body once and only from its first "&" on, so there the copy's
  // folder stays.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    std::this_thread::sleep_for(100ms);
    bool temps = false;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      temps = temps || e.path().filename().string().starts_with("wexo-uninstall-");
    gone = !fs::exists(dir) && (wine || !temps);
  }
  EXPECT_TRUE(gone) << "left: " << testing::PrintToString(files(dir));
}

// Shortcuts of the same name that point elsewhere (retargeted by the user, or another
// program's on the desktop) survive the uninstall.
TEST_F(E2E, UninstallKeepsShortcutsThatPointElsewhere) {
  installSilently("v1");
  const fs::path start = knownFolder(CSIDL_PROGRAMS) / "Tessivo.lnk";
  const fs::path desktop = knownFolder(CSIDL_DESKTOPDIRECTORY) / "Tessivo.lnk";
  makeShortcut(start, "C:\\windows\\notepad.exe");
  makeShortcut(desktop, "C:\\windows\\regedit.exe");
  auto r = run(value(kKey, L"QuietUninstallString").text);
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(shortcutTarget(start), L"C:\\windows\\notepad.exe");
  EXPECT_EQ(shortcutTarget(desktop), L"C:\\windows\\regedit.exe");
  EXPECT_FALSE(keyExists(kKey));
}

TEST_F(E2E, BadCommandLinesExitOneWithTheirMessage) {
  struct Case {
    std::wstring args;
    const char* err;
  };
  const Case cases[] = {
      {L"/S /X", "unknown installer argument \"/X\"\n"},
      {L"/S /LANG=65536", "/LANG needs a Windows UI language ID, such as 2052\n"},
      {L"/S /D=", "/D needs an installation directory\n"},
      {L"/S --wexo-uninstall-from=C:\\x", "this is an installer, not an uninstaller\n"},
      {L"/S /D=C:\\", "cannot install into a volume root\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = run(quoted(setup("v1")) + L" " + c.args);
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, c.err);
  }
  installSilently("v1");
  const fs::path uninstaller = defaultDir() / "Uninstall.exe";
  auto r = run(quoted(uninstaller) + L" /S /RELAUNCH");
  EXPECT_EQ(r.err, "the uninstaller does not take installation options\n");
  EXPECT_EQ(r.code, 1u);
  r = run(quoted(uninstaller) + L" /S --wexo-uninstall-from=" + defaultDir().wstring());
  EXPECT_EQ(r.err, "the uninstaller runs from its temporary copy\n");
  EXPECT_EQ(r.code, 1u);
  EXPECT_TRUE(fs::exists(defaultDir() / "Tessivo.exe"));
}

// A damaged setup ends with its failure and leaves the previous installation as it was.
TEST_F(E2E, DamagedSetupsChangeNothing) {
  installSilently("v1");
  const auto before = files(defaultDir());
  const std::wstring location = value(kKey, L"InstallLocation").text;
  std::string good = slurp(setup("v1"));
  // The payload's offset, from the footer at the end (little-endian, as on x86).
  uint64_t payload = 0;
  std::memcpy(&payload, good.data() + good.size() - 32 + 16, 8);
  // An installer executable with a payload of our own making.
  auto withZip = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = good.substr(0, payload);
    std::vector<std::byte> zip;
    tessinst::ZipWriter w([&](std::span<const std::byte> b) -> tess::Status {
      zip.insert(zip.end(), b.begin(), b.end());
      return {};
    });
    for (const auto& [name, content] : entries)
      (void)w.add(name, std::as_bytes(std::span(content.data(), content.size())));
    (void)w.finish();
    out.append(reinterpret_cast<const char*>(zip.data()), zip.size());
    auto f = tessinst::makeFooter(payload, zip.size());
    out.append(reinterpret_cast<const char*>(f.data()), f.size());
    return out;
  };
  std::string flipped = good;
  flipped[payload + 200] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
    const char* err;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 100), "installer has no payload footer"},
      {"flipped payload byte", flipped, "zip: "},
      {"entry climbs out",
       withZip({{"Tessivo.exe", "a"}, {"../evil.txt", "b"}, {"Uninstall.exe", "u"}}),
       "unexpected installer payload \"../evil.txt\""},
      {"absolute entry",
       withZip({{"Tessivo.exe", "a"}, {"/evil.txt", "b"}, {"Uninstall.exe", "u"}}),
       "unexpected installer payload \"/evil.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bad = fs::temp_directory_path() / "Damaged Setup.exe";
    std::ofstream(bad, std::ios::binary) << c.bytes;
    auto r = run(quoted(bad) + L" /S");
    EXPECT_EQ(r.code, 1u);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(files(defaultDir()), before);
    EXPECT_EQ(value(kKey, L"InstallLocation").text, location);
  }
  // A manifest that fails its rules stops the program before anything else.
  auto r = run(quoted(e2eDir() / "e2e_installer_bad.exe") + L" /S");
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err, "installer payload has no application executable\n");
  EXPECT_EQ(files(defaultDir()), before);
}

// Without /S the failure is also shown in an error box, and the exit code is 1.
TEST_F(E2E, FailureIsShownUnlessSilent) {
  fs::path bad = fs::temp_directory_path() / "Truncated Setup.exe";
  std::string good = slurp(setup("v1"));
  std::ofstream(bad, std::ios::binary) << good.substr(0, good.size() - 100);
  Proc p = start(quoted(bad));
  HWND box = dialogOf(p.pid);
  ASSERT_TRUE(box) << "no error box";
  screenshot(box, "failure-en");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  auto r = wait(p);
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err, "installer has no payload footer\n");
  EXPECT_FALSE(fs::exists(defaultDir()));
}

// An app that never ends after the registration argument is killed after 10 s and the
// install still succeeds.
TEST_F(E2E, RegistrationRunIsKilledAfterTenSeconds) {
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_HANG", L"1");
  auto t0 = std::chrono::steady_clock::now();
  auto r = run(quoted(setup("v1")) + L" /S");
  auto took = std::chrono::steady_clock::now() - t0;
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_HANG", nullptr);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 30s);
  EXPECT_TRUE(value(kKey, L"InstallLocation").present);
}

TEST_F(E2E, DeclinedConfirmationChangesNothing) {
  Proc p = start(quoted(setup("v1")));
  HWND d = dialogOf(p.pid);
  ASSERT_TRUE(d) << "no confirmation dialog";
  ::SendMessageW(d, TDM_CLICK_BUTTON, IDCANCEL, 0);
  auto r = wait(p);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_FALSE(fs::exists(defaultDir()));
  EXPECT_FALSE(keyExists(kKey));
}

// The install's dialogs, photographed: confirmation, the running-app question, the
// progress (held open by a copy of the app that refuses to end) and the finished one.
void interactiveInstall(const std::string& lang) {
  const std::wstring langArg = lang == "en" ? L"" : L" /LANG=" + fs::path(lang).wstring();
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_IGNORE", L"1");
  {
    auto r = run(quoted(setup("v1")) + L" /S");
    ASSERT_EQ(r.code, 0u) << r.err;
  }
  Proc app = start(quoted(defaultDir() / "Tessivo.exe"));
  std::this_thread::sleep_for(1500ms);
  Proc p = start(quoted(setup("v1")) + langArg);
  HWND confirm = dialogOf(p.pid);
  ASSERT_TRUE(confirm);
  screenshot(confirm, "install-confirm-" + lang);
  ::SendMessageW(confirm, TDM_CLICK_BUTTON, 100, 0);
  waitGone(confirm);
  // The work runs behind the progress dialog and asks about the running app first.
  HWND running = dialogOf(p.pid, confirm, 30s, PROGRESS_CLASSW, true);
  ASSERT_TRUE(running);
  screenshot(running, "install-running-" + lang);
  ::PostMessageW(running, WM_COMMAND, IDOK, 0);
  waitGone(running);
  HWND progress = dialogOf(p.pid, running, 10s, PROGRESS_CLASSW);
  ASSERT_TRUE(progress) << "no progress dialog";
  screenshot(progress, "install-progress-" + lang);
  waitGone(progress);
  HWND finished = dialogOf(p.pid, progress, 20s);
  ASSERT_TRUE(finished);
  screenshot(finished, "install-finished-" + lang);
  ::SendMessageW(finished, TDM_CLICK_BUTTON, IDCLOSE, 0);
  auto r = wait(p);
  ::SetEnvironmentVariableW(L"TESSIVO_TESTAPP_IGNORE", nullptr);
  EXPECT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(::WaitForSingleObject(app.process, 0), WAIT_OBJECT_0);
}

// A folder that Windows would name otherwise than typed is refused before anything is
// written; a record that names the installation in another spelling (as versions before
// these checks wrote a trailing dot) still lets the uninstaller find it.
TEST_F(E2E, FolderWindowsWouldRenameIsRefused) {
  struct Case {
    std::wstring dir;
    const char* err;
    fs::path absent;
  };
  const Case cases[] = {
      {L"C:\\trailing dot.\\T",
       "cannot install into \"C:\\trailing dot.\\T\": the folder name \"trailing dot.\" ends in a "
       "dot or a space, which Windows drops\n",
       L"C:\\trailing dot"},
      {L"C:\\ads:stream",
       "cannot install into \"C:\\ads:stream\": a folder name cannot hold \":\", which Windows "
       "reads as a stream of a file\n",
       L"C:\\ads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = run(quoted(setup("v1")) + L" /S \"/D=" + c.dir + L"\"");
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(c.absent));
    EXPECT_FALSE(keyExists(kKey));
  }
  installSilently("v1", L" /D=C:\\dot\\T");
  setText(kKey, L"InstallLocation", L"C:\\dot.\\T");
  auto r = run(value(kKey, L"QuietUninstallString").text);
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_FALSE(keyExists(kKey)) << "the record is the installation's";
  EXPECT_FALSE(fs::exists(knownFolder(CSIDL_PROGRAMS) / "Tessivo.lnk"));
  EXPECT_FALSE(fs::exists(L"C:\\dot\\T\\Tessivo.exe"));
}

// Uninstall.exe copied into a download folder beside the user's own files of the same
// names: nothing of the user's goes, and the uninstaller says why.
TEST_F(E2E, StrayUninstallerDeletesNothing) {
  installSilently("v1");
  const fs::path downloads = fs::temp_directory_path() / "Downloads";
  fs::create_directories(downloads);
  fs::copy_file(defaultDir() / "Uninstall.exe", downloads / "Uninstall.exe");
  std::ofstream(downloads / "Tessivo.exe", std::ios::binary) << "the user's program";
  std::ofstream(downloads / "THIRD_PARTY_NOTICES.txt", std::ios::binary) << "the user's notes";
  const auto before = files(downloads);
  auto r = run(quoted(downloads / "Uninstall.exe") + L" /S");
  EXPECT_EQ(r.code, 1u);
  std::string dir = downloads.string();
  EXPECT_EQ(r.err, "nothing was removed: \"" + dir +
                       "\" is not where Tessivo is recorded as installed, and it holds no list of "
                       "the files an installer placed there\n");
  std::this_thread::sleep_for(2s);  // a clean-up command would have run by now
  EXPECT_EQ(files(downloads), before);
  EXPECT_EQ(slurp(downloads / "Tessivo.exe"), "the user's program");
  EXPECT_TRUE(keyExists(kKey)) << "the real installation is untouched";
  EXPECT_TRUE(fs::exists(defaultDir() / "Tessivo.exe"));
}

// A folder too long for the uninstaller to start or the files to be opened by their
// path is refused before anything is written; the longest that fits installs and
// uninstalls (its longest file, THIRD_PARTY_NOTICES.txt, then has 259 characters).
TEST_F(E2E, TooLongFolderIsRefused) {
  for (size_t length : {305, 236, 235}) {
    SCOPED_TRACE(length);
    const std::wstring dir = L"C:\\" + std::wstring(length - 3, L'x');
    auto r = run(quoted(setup("v1")) + L" /S /D=" + dir);
    if (length == 235) {
      ASSERT_EQ(r.code, 0u) << r.err;
      auto u = run(value(kKey, L"QuietUninstallString").text);
      EXPECT_EQ(u.code, 0u) << u.err;
      EXPECT_FALSE(keyExists(kKey));
      continue;
    }
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, "cannot install into \"" + fs::path(dir).string() +
                         "\": the folder is too long, as \"THIRD_PARTY_NOTICES.txt\" in it would "
                         "have a path of " +
                         std::to_string(length + 24) + " characters and Windows allows 259\n");
    for (const auto& e : fs::directory_iterator(L"C:\\"))
      EXPECT_FALSE(e.path().filename().wstring().starts_with(L"xxxx")) << "a folder was created";
    EXPECT_FALSE(keyExists(kKey));
  }
}

// A folder that cannot be created fails with Windows' own words for why, and a file of
// the user's standing where a folder is needed stays as it was.
TEST_F(E2E, FolderCreationFailsInWindowsWords) {
  std::ofstream(L"C:\\afile", std::ios::binary) << "the user's";
  auto r = run(quoted(setup("v1")) + L" /S /D=C:\\afile\\T");
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err, "cannot create the folder \"C:\\afile\": " + winText(ERROR_DIRECTORY) + "\n");
  EXPECT_EQ(slurp(L"C:\\afile"), "the user's");
  EXPECT_FALSE(keyExists(kKey));
}

// An install killed while staging left its staged and backup files: the next install
// and the uninstall remove them, and a file that only looks alike stays.
TEST_F(E2E, LeftoversOfAKilledInstallAreRemoved) {
  installSilently("v1");
  const fs::path dir = defaultDir();
  const std::string suffix = "QWERTYUIOPASDFGHJKLZXCVBNM";
  auto plant = [&] {
    std::ofstream(dir / ("Tessivo.exe.wexo-" + suffix), std::ios::binary)
        << std::string(1 << 20, 'x');
    std::ofstream(dir / "docs" / ("readme.txt.wexo-bak-" + suffix)) << "backup";
    std::ofstream(dir / ("Uninstall.exe.wexo-" + suffix)) << "staged";
  };
  fs::create_directories(dir / "docs");
  plant();
  std::ofstream(dir / "Tessivo.exe.wexo-mine") << "the user's";
  installSilently("v1");
  EXPECT_EQ(files(dir), (std::vector<std::string>{
                            "THIRD_PARTY_NOTICES.txt", "Tessivo.exe", "Tessivo.exe.wexo-mine",
                            "Uninstall.exe", "WexoInstalled.json", "docs/", "docs/readme.txt"}));
  plant();
  auto r = run(value(kKey, L"QuietUninstallString").text);
  ASSERT_EQ(r.code, 0u) << r.err;
  auto left = files(dir);
  std::erase(left, "Uninstall.exe");  // the clean-up command's, which may not have run yet
  EXPECT_EQ(left, (std::vector<std::string>{"Tessivo.exe.wexo-mine"}));
}

// A chosen folder holding the user's own files of the payload's names (Documents):
// silently, the install refuses and names them; interactively it asks, and a refusal
// changes nothing.
TEST_F(E2E, UsersFilesInAChosenFolderStay) {
  const fs::path docs = knownFolder(CSIDL_PERSONAL);
  fs::create_directories(docs);
  std::ofstream(docs / "Tessivo.exe", std::ios::binary) << "the user's program";
  std::ofstream(docs / "THIRD_PARTY_NOTICES.txt", std::ios::binary) << "the user's notes";
  const auto before = files(docs);
  auto r = run(quoted(setup("v1")) + L" /S \"/D=" + docs.wstring() + L"\"");
  EXPECT_EQ(r.code, 1u);
  EXPECT_EQ(r.err, "cannot install into \"" + docs.string() +
                       "\": it already holds \"Tessivo.exe\", \"THIRD_PARTY_NOTICES.txt\", which "
                       "installing would replace; nothing was changed\n");
  EXPECT_EQ(files(docs), before);
  EXPECT_FALSE(keyExists(kKey));

  Proc p = start(quoted(setup("v1")) + L" \"/D=" + docs.wstring() + L"\"");
  HWND confirm = dialogOf(p.pid);
  ASSERT_TRUE(confirm);
  ::SendMessageW(confirm, TDM_CLICK_BUTTON, 100, 0);
  waitGone(confirm);
  HWND ask = dialogOf(p.pid, confirm);
  ASSERT_TRUE(ask) << "no question before replacing the user's files";
  screenshot(ask, "install-replace-en");
  ::PostMessageW(ask, WM_COMMAND, IDCANCEL, 0);
  auto declined = wait(p);
  EXPECT_EQ(declined.code, 0u) << declined.err;
  EXPECT_EQ(files(docs), before);
  EXPECT_EQ(slurp(docs / "Tessivo.exe"), "the user's program");
  EXPECT_FALSE(keyExists(kKey));
}

TEST_F(E2E, DialogScreenshotsEnglish) { interactiveInstall("en"); }
TEST_F(E2E, DialogScreenshotsChinese) { interactiveInstall("2052"); }

}  // namespace
