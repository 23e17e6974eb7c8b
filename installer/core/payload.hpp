// The installer's payload: a zip appended to its own executable, located by a 32-byte
// footer in front of the Authenticode certificate table (or at the end of the file).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "archive.hpp"
#include "config.hpp"

namespace tessinst {

inline constexpr size_t kFooterSize = 32;
// "WEXoInstaller", two zero bytes and 0x01, matched as one unit.
inline constexpr std::array<char, 16> kFooterMagic = {'W', 'E', 'X', 'o', 'I', 'n', 's', 't',
                                                      'a', 'l', 'l', 'e', 'r', 0,   0,   1};

// The end of the part of a PE file that belongs to the image and its appendix: the
// file offset of the security directory (the certificate table) when it is set,
// otherwise the file's size. Fails on anything that is not a PE file.
Result<uint64_t> peBoundary(ByteSource& file);

// The footer for a payload at [offset, offset + size).
std::array<std::byte, kFooterSize> makeFooter(uint64_t offset, uint64_t size);

// Finds the footer before the boundary and returns a zip reader over the payload.
Result<ZipReader> payloadReader(std::shared_ptr<ByteSource> file);

struct OpenedPayload {
  std::shared_ptr<ByteSource> file;  // stays open while the reader is used
  ZipReader zip;
};

// Opens the executable at path and reads its payload.
Result<OpenedPayload> OpenPayload(const std::string& path);

// The entry rules: every entry a regular file named in the manifest's Files (exactly
// as written) or "Uninstall.exe", each once, none missing. Returns the sum of the
// uncompressed sizes.
Result<uint64_t> checkPayloadEntries(const std::vector<ZipEntry>& entries, const Manifest& m);

}  // namespace tessinst
