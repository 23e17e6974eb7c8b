#include "tess/fmt.hpp"

#include <gtest/gtest.h>

namespace {

using tess::sprintf;

TEST(Fmt, Verbs) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"d", sprintf("frame payload %d exceeds limit %d", 262145, 262144),
       "frame payload 262145 exceeds limit 262144"},
      {"negative d", sprintf("%d", -7), "-7"},
      {"unsigned d", sprintf("%d", 4294967295U), "4294967295"},
      {"s", sprintf("a %s b", std::string("x y")), "a x y b"},
      {"x", sprintf("%x", 255), "ff"},
      {"#x", sprintf("%#x", 0x804), "0x804"},
      {"x of bytes", sprintf("%x", std::string_view("\x01\xab", 2)), "01ab"},
      {"1f", sprintf("%.1f KB", 1.46), "1.5 KB"},
      {"c", sprintf("[%c]", 0x4e2d), "[\xe4\xb8\xad]"},
      {"percent", sprintf("40%%"), "40%"},
      {"missing", sprintf("%d"), "%!d(MISSING)"},
      {"q plain", sprintf("%q", "x.txt"), "\"x.txt\""},
      {"q escapes", sprintf("%q", "a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\""},
      {"q control", sprintf("%q", std::string_view("\x01\x7f", 2)), "\"\\x01\\x7f\""},
      {"q invalid utf8", sprintf("%q", "\xff"), "\"\\xff\""},
      {"q keeps unicode", sprintf("%q", "\xe4\xb8\xad"), "\"\xe4\xb8\xad\""},
      {"q c1 control", sprintf("%q", "\xc2\x85"), "\"\\u0085\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Fmt, ErrorfWrapsCause) {
  const tess::Error cause("permission denied");
  auto e = tess::errorf("tesspipe: mkdir identity: %w", cause);
  EXPECT_EQ(e.message(), "tesspipe: mkdir identity: permission denied");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_TRUE(e.is(cause));
  // %s formats the text only; nothing is wrapped.
  EXPECT_EQ(tess::errorf("x: %s", cause).cause(), nullptr);
}

}  // namespace
