#include <gtest/gtest.h>

#include "desktop/hotkey.hpp"

namespace tessivo::desktop {
namespace {

TEST(HotKey, ParsesCombinations) {
  struct Case {
    const char* name;
    const char* combo;
    std::optional<hotKeySpec> want;
  };
  const Case cases[] = {
      {"alt space", "alt+space", hotKeySpec{.alt = true, .key = "space"}},
      {"case-insensitive", "Ctrl+Shift+F5", hotKeySpec{.ctrl = true, .shift = true, .key = "f5"}},
      {"super letter", "super+K", hotKeySpec{.meta = true, .key = "k"}},
      {"bare digit", "7", hotKeySpec{.key = "7"}},
      {"f12 is the last", "alt+f13", std::nullopt},
      {"f0 does not exist", "alt+f0", std::nullopt},
      {"repeated modifier", "alt+alt+space", std::nullopt},
      {"unknown modifier", "hyper+space", std::nullopt},
      {"no key", "alt+", std::nullopt},
      {"two keys", "a+b", std::nullopt},
      {"unknown key", "alt+escape", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseHotKey(c.combo), c.want);
  }
}

TEST(HotKey, OffscreenCannotGrab) {
  GlobalHotKey hk;
  auto st = hk.grab("alt+space");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "hot key alt+space: the offscreen platform cannot grab keys");
  EXPECT_EQ(hk.grab("alt+nothing").error().message(), "hot key \"alt+nothing\" not understood");
}

}  // namespace
}  // namespace tessivo::desktop
