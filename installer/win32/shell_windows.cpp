// COM and the shell: apartment set-up, shell folders, shortcuts through the ShellLink
// object, and the association-change notice.
#include <windows.h>
// After windows.h: the shell's headers need its types.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "native_windows.hpp"
#include "options.hpp"
#include "platform_windows.hpp"
#include "tess/fmt.hpp"
#include "text.hpp"

namespace tessinst {

using win::hresult;
using win::wide;

namespace {

constexpr DWORD kPathUnits = 32768;

// Two interfaces of one COM object: link edits the shortcut's properties, and file loads or saves
// them as a .lnk file.
struct shellLink {
  win::comPtr<IShellLinkW> link;
  win::comPtr<IPersistFile> file;
};

Result<std::unique_ptr<shellLink>> newShellLink() {
  auto s = std::make_unique<shellLink>();
  if (auto r = hresult(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IShellLinkW, s->link.putVoid()));
      !r)
    return tess::fail(r.error());
  // Asking the same object for IPersistFile is what makes Load and Save act on the properties seen
  // through link.
  if (auto r = hresult(s->link->QueryInterface(IID_IPersistFile, s->file.putVoid())); !r)
    return tess::fail(r.error());
  return s;
}

// Cuts at the last slash of either kind: "C:\Apps\t.exe" gives "C:\Apps", and a bare "t.exe" gives
// an empty string.
std::wstring parentOf(const std::wstring& p) {
  size_t i = p.find_last_of(L"\\/");
  return i == std::wstring::npos ? std::wstring() : p.substr(0, i);
}

}  // namespace

Status Win32Platform::withCOM(const std::function<Status()>& fn) {
  // The calling thread is the operating-system thread here already: tasks are threads.
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A failed initialisation must not be balanced with CoUninitialize, so this returns before fn
  // runs.
  if (auto s = hresult(hr); !s) return s;
  // COM pointers that fn creates have to be released before it returns, because the apartment is
  // closed right after.
  Status r = fn();
  ::CoUninitialize();
  return r;
}

Result<std::string> Win32Platform::shellFolder(int csidl) {
  wchar_t buf[MAX_PATH] = {};
  if (auto s = hresult(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf)); !s)
    return tess::fail(s.error());
  return win::narrow(buf);
}

Status Win32Platform::shortcut(const std::string& lnkPath, const std::string& target, bool remove) {
  auto s = newShellLink();
  if (!s) return tess::fail(s.error());
  std::wstring lnk = wide(lnkPath), exe = wide(target);
  if (remove) {
    DWORD attrs = ::GetFileAttributesW(lnk.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return {};
    if (auto r = hresult((*s)->file->Load(lnk.c_str(), STGM_READ)); !r) return r;
    std::wstring stored(kPathUnits, L'\0');
    if (auto r = hresult((*s)->link->GetPath(stored.data(), static_cast<int>(kPathUnits), nullptr,
                                             SLGP_RAWPATH));
        !r)
      return r;
    stored.resize(std::wcslen(stored.c_str()));
    if (!equalFold(winpath::clean(win::narrow(stored)), winpath::clean(target))) return {};
    if (!::DeleteFileW(lnk.c_str()))
      return tess::fail(win::winError("remove " + lnkPath, ::GetLastError()));
    return {};
  }
  if (auto r = systemMakeDirectories(win::narrow(parentOf(lnk))); !r) return r;
  if (auto r = hresult((*s)->link->SetPath(exe.c_str())); !r) return r;
  if (auto r = hresult((*s)->link->SetWorkingDirectory(parentOf(exe).c_str())); !r) return r;
  if (auto r = hresult((*s)->link->SetIconLocation(exe.c_str(), 0)); !r) return r;
  return hresult((*s)->file->Save(lnk.c_str(), TRUE));
}

// Tells the shell to reload file associations, which it may otherwise keep cached.
void Win32Platform::notifyAssociationsChanged() {
  ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace tessinst
