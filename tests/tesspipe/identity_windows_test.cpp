// The seed file on Windows: readable by its owner alone through an access list of its
// own, kept when a bad seed is replaced, and a seed that cannot be read stops the node.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <set>

#include "support/temp_dir.hpp"
#include "tess/wide_windows.hpp"
#include "tesspipe/identity.hpp"

namespace {

// The access list of p: the SIDs it allows with their access masks.
struct accessList {
  bool read = false;
  std::vector<std::pair<std::vector<BYTE>, ACCESS_MASK>> allowed;
  int others = 0;  // entries that are not "allow"
};

std::vector<BYTE> sidBytes(PSID sid) {
  const auto* b = static_cast<const BYTE*>(sid);
  return {b, b + ::GetLengthSid(sid)};
}

accessList aclOf(const std::filesystem::path& p) {
  accessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return out;
  out.read = true;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++out.others;
      continue;
    }
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.allowed.emplace_back(sidBytes(&allow->SidStart), allow->Mask);
  }
  ::LocalFree(sd);
  return out;
}

std::vector<BYTE> processUser() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buf(size / 8 + 1);
  ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  ::CloseHandle(token);
  return sidBytes(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

std::set<std::wstring> entries(const std::filesystem::path& dir) {
  std::set<std::wstring> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().wstring());
  return out;
}

// The user has full access and no one else any, but the system itself: Windows lists
// LocalSystem beside the owner in some tools' views, and Wine, which keeps the access
// list as the file's Unix mode, shows an owner-only mode that way.
void expectOwnerOnly(const std::filesystem::path& seed) {
  const accessList acl = aclOf(seed);
  ASSERT_TRUE(acl.read);
  EXPECT_EQ(acl.others, 0);
  const std::vector<BYTE> user = processUser();
  std::vector<BYTE> system(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(system.size());
  ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size));
  system.resize(size);
  bool userFull = false;
  for (const auto& [sid, mask] : acl.allowed) {
    if (sid == user) {
      userFull = (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
      continue;
    }
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text);
    EXPECT_EQ(sid, system) << "access for " << (text != nullptr ? tess::narrow(text) : "?");
    ::LocalFree(text);
  }
  EXPECT_TRUE(userFull);
}

TEST(IdentityWindows, SeedFileIsTheOwnersAloneAndStaysSoWhenReplaced) {
  tesstest::TempDir tmp;
  const auto dir = tmp / "a" / "b";
  const auto seed = dir / "node.ed25519";
  auto first = tesspipe::LoadIdentity(dir);
  ASSERT_TRUE(first) << first.error().message();
  auto again = tesspipe::LoadIdentity(dir);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(first->ID, again->ID);
  EXPECT_EQ(std::filesystem::file_size(seed), 32u);
  expectOwnerOnly(seed);

  // A seed of the wrong size is written anew through a temporary file and a rename.
  { std::ofstream(seed, std::ios::binary | std::ios::trunc) << "short"; }
  std::vector<std::string> warnings;
  auto replaced =
      tesspipe::LoadIdentity(dir, {.Warn = [&](const std::string& w) { warnings.push_back(w); }});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_NE(replaced->ID, first->ID);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(seed), 32u);
  expectOwnerOnly(seed);
  EXPECT_EQ(entries(dir), std::set<std::wstring>{L"node.ed25519"}) << "no temporary file is left";
}

TEST(IdentityWindows, UnreadableSeedStopsInsteadOfMakingANewOne) {
  tesstest::TempDir tmp;
  std::filesystem::create_directory(tmp / "node.ed25519");
  auto id = tesspipe::LoadIdentity(tmp.path());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("tesspipe: read identity " +
                                               (tmp / "node.ed25519").string() + ": "))
      << id.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "node.ed25519"));
}

}  // namespace
