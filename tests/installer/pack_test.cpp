// tessivo-pack as a process: what it writes is read back by the installer's own
// payload reader, and what it refuses leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extract.hpp"
#include "fixtures.hpp"
#include "payload.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

using namespace tessinst;
using namespace insttest;
namespace fs = std::filesystem;

namespace {

// The parent directories come first because ofstream does not create them. The temporary stream
// closes at the end of its statement, so the bytes are on disk before a child process is started.
void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Run {
  int code;
  std::string err;
};

// A scratch tree with an installer, an uninstaller and the application directory to pack. tmp has
// to stay the first member, because app and setup are initialised from it in declaration order.
struct PackFixture {
  tesstest::TempDir tmp;
  fs::path app = tmp / "app";
  fs::path setup = tmp / "Setup.exe";

  PackFixture() {
    auto pe = minimalPE(true);
    write(tmp / "installer.exe", text(pe));
    write(tmp / "uninstaller.exe", "MZ uninstaller bytes");
    write(app / "Tessivo.exe", "MZ app bytes");
    // Larger than the 4096-byte buffer used for reading back, so its content has to be joined from
    // many reads.
    write(app / "THIRD_PARTY_NOTICES.txt", std::string(100000, 'n'));
    write(app / "resources" / "icons" / "tray.png", "png");
    // Zero padding at the end of an executable: the shape that once read back short.
    write(app / "resources" / "padded.dll", "MZ" + std::string(65554, '\0'));
  }

  // files is pasted in as raw JSON, so the caller passes a complete array, brackets and quotes
  // included.
  void manifest(const std::string& files) {
    write(tmp / "manifest.json",
          R"({"ID":"io.tessivo.T","Name":"Tessivo","Exe":"Tessivo.exe","Files":)" + files + "}");
  }

  // The shell splits args at spaces, so the paths in it must not contain any. Stderr goes to a
  // file that the next run overwrites, and it is read once the process has ended.
  Run run(const std::string& args) {
    std::string cmd = std::string(TESSIVO_PACK) + " " + args + " 2>" + (tmp / "stderr").string();
    int st = std::system(cmd.c_str());
    // The status from system() is encoded; a process that did not exit normally is reported as -1,
    // which matches none of the expected codes.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(tmp / "stderr")};
  }
  Run pack(bool withManifest) {
    std::string args = "--out " + setup.string() + " --installer " +
                       (tmp / "installer.exe").string() + " --uninstaller " +
                       (tmp / "uninstaller.exe").string();
    if (withManifest) args += " --manifest " + (tmp / "manifest.json").string();
    return run(args + " " + app.string());
  }
};

TEST(Pack, OutputReadsBackWithExactlyThePackedFiles) {
  PackFixture f;
  f.manifest(
      R"(["Tessivo.exe","THIRD_PARTY_NOTICES.txt","resources/icons/tray.png","resources/padded.dll"])");
  // The second round finds the first round's Setup.exe still in place and must succeed all the
  // same.
  for (bool withManifest : {false, true}) {
    SCOPED_TRACE(withManifest ? "with manifest" : "without manifest");
    auto r = f.pack(withManifest);
    ASSERT_EQ(r.code, 0) << r.err;
    // The minimal image is 512 bytes long, so this compares all of it and shows that packing left
    // the installer's own bytes unchanged.
    EXPECT_EQ(slurp(f.setup).substr(0, 512), text(minimalPE(true))) << "starts with the installer";
    auto p = OpenPayload(utf8(f.setup));
    ASSERT_TRUE(p) << p.error().message();
    // A map sorts by name, so the comparison does not depend on the order of entries in the
    // archive.
    std::map<std::string, std::string> got;
    for (const auto& e : p->zip.entries()) {
      auto reader = p->zip.open(e);
      ASSERT_TRUE(reader);
      std::string content;
      std::vector<std::byte> buf(4096);
      // The loop ends on a zero count or on an error. A failed read leaves the content short,
      // which the comparison below then reports.
      for (auto n = (*reader)->read(buf); n && *n; n = (*reader)->read(buf))
        content.append(reinterpret_cast<const char*>(buf.data()), *n);
      got[e.name] = content;
    }
    // Uninstall.exe is not in DIR: it comes from the --uninstaller argument and gets this fixed
    // name, whatever the source file was called.
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {"THIRD_PARTY_NOTICES.txt", std::string(100000, 'n')},
                       {"Tessivo.exe", "MZ app bytes"},
                       {"Uninstall.exe", "MZ uninstaller bytes"},
                       {"resources/icons/tray.png", "png"},
                       {"resources/padded.dll", "MZ" + std::string(65554, '\0')},
                   }));
  }
  // And the installer's extraction accepts it.
  auto m = DecodeManifest(slurp(f.tmp / "manifest.json"));
  ASSERT_TRUE(m);
  // This opens the setup from the last round, the one packed with the manifest that extraction now
  // checks against.
  auto p = OpenPayload(utf8(f.setup));
  ASSERT_TRUE(p);
  FakePlatform platform;
  ASSERT_TRUE(Extract(platform, utf8(f.tmp / "installed"), p->zip, nullptr, *m));
  EXPECT_EQ(slurp(f.tmp / "installed" / "resources" / "icons" / "tray.png"), "png");
}

// Files must match the manifest in both directions: a listed file that is absent and a present
// file that is not listed are both refused. The uninstaller's name is reserved in DIR even without
// a manifest, and in any case, since Windows file names ignore case.
TEST(Pack, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    const char* files;  // manifest Files; null: no manifest
    const char* extra;  // an extra file in DIR
    int code;
    const char* err;
  };
  const Case cases[] = {
      {"file missing from DIR",
       R"(["Tessivo.exe","THIRD_PARTY_NOTICES.txt","resources/icons/tray.png","resources/padded.dll","x.dll"])",
       nullptr, 1, "installer payload is missing 1 files\n"},
      {"file not in the manifest",
       R"(["Tessivo.exe","THIRD_PARTY_NOTICES.txt","resources/icons/tray.png","resources/padded.dll"])",
       "x.txt", 1, "unexpected installer payload \"x.txt\"\n"},
      {"DIR holds an uninstaller", nullptr, "uninstall.exe", 1,
       "unexpected installer payload \"uninstall.exe\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per row keeps one row's extra file out of the next, and means that a Setup.exe
    // found below could only come from this run.
    PackFixture f;
    if (c.files) f.manifest(c.files);
    if (c.extra) write(f.app / c.extra, "extra");
    auto r = f.pack(c.files != nullptr);
    EXPECT_EQ(r.code, c.code);
    // The whole of stderr is compared, newline included, so additional output would fail the row
    // too.
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(f.setup));
  }
}

// Exit code 2 stands for a wrong command line, 1 for input that was refused. The rows cover
// missing options, a missing DIR, an unknown option, a second DIR and a repeated option.
TEST(Pack, UsageErrorsExit2) {
  PackFixture f;
  for (const char* args : {"", "--out x", "--out a --installer b --uninstaller c", "--bogus 1 d",
                           "--out a --installer b --uninstaller c d e",
                           "--out a --out b --installer b --uninstaller c d"}) {
    SCOPED_TRACE(args);
    auto r = f.run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("usage: tessivo-pack")) << r.err;
  }
  // A signed installer: the payload would land behind its certificate table.
  auto signedPE = minimalPE(true);
  // Offset 256 and size 64 end at 320, inside the 512-byte image, so the table is a plausible one.
  setSecurity(signedPE, 256, 64);
  write(f.tmp / "installer.exe", text(signedPE));
  auto s = f.pack(false);
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.err, (f.tmp / "installer.exe").string() +
                       " is signed: pack the unsigned installer, then sign the setup\n");
  EXPECT_FALSE(fs::exists(f.setup));
  // A file that is not a PE image is refused as the installer.
  write(f.tmp / "installer.exe", "not a PE file");
  auto r = f.pack(false);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "invalid installer executable: too short\n");
}

}  // namespace
