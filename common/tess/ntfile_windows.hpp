// Opening a name relative to an open directory handle with NtCreateFile: the way to
// resolve every component beneath a folder one at a time (link ntdll).
#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

namespace tess {

// One NtCreateFile of `name`, a single component without separators, relative to `dir`,
// for synchronous I/O.
inline NTSTATUS ntOpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access,
                               ULONG share, ULONG disposition, ULONG options, HANDLE* out) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(name.c_str());
  u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  u.MaximumLength = u.Length;
  OBJECT_ATTRIBUTES attr;
  InitializeObjectAttributes(&attr, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  return ::NtCreateFile(out, access | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

}  // namespace tess
