// The catalog generated from fixtures/three_languages.tsv, whose third column ("de") no
// code names: the language list, the matcher, the lookups and their fallbacks must all
// find it from the table alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "locales/catalog_gen.hpp"

namespace {

using locales::FixedScope;

// The size is asserted before index 2 is read, and the "de" lookup before its result is
// dereferenced, so a failure stops the test instead of crashing it. The catalog's find does no
// fallback: "fr" has no column and gives null, while matchLanguage in the next test turns it into
// "en".
TEST(ThirdLanguage, IsListedAfterTheTableColumns) {
  ASSERT_EQ(locales::kLanguages.size(), 3u);
  EXPECT_EQ(locales::kLanguages[2], "de");
  const auto& cat = locales::builtinCatalog();
  ASSERT_EQ(cat.languages.size(), 3u);
  EXPECT_EQ(cat.source().tag, "en");
  ASSERT_NE(cat.find("de"), nullptr);
  EXPECT_EQ(cat.find("de")->texts->at(locales::key::sendBtn), "Senden");
  EXPECT_EQ(cat.find("fr"), nullptr);
}

TEST(ThirdLanguage, RequestsReachItsColumn) {
  struct Case {
    const char* requested;
    const char* matched;
    const char* send;
    const char* cancel;  // empty in the "de" column: falls back to English
    const char* copy;    // empty in the "zh-Hans" column
    const char* dirIn;
    const char* progress;
  };
  // Fallback works text by text: the German rows still match "de" although their cancel text is
  // English. Region and encoding suffixes do not prevent a match, so "de_CH.UTF-8" reaches "de".
  const Case cases[] = {
      {"de", "de", "Senden", "Cancel", "Kopieren", "Von Mac", "a.txt wird gesendet · 40 %"},
      {"de-AT", "de", "Senden", "Cancel", "Kopieren", "Von Mac", "a.txt wird gesendet · 40 %"},
      {"de_CH.UTF-8", "de", "Senden", "Cancel", "Kopieren", "Von Mac",
       "a.txt wird gesendet · 40 %"},
      {"zh-TW", "zh-Hans", "发送", "取消", "Copy", "来自 Mac", "正在发送 a.txt · 40%"},
      {"en-GB", "en", "Send", "Cancel", "Copy", "From Mac", "Sending a.txt · 40%"},
      {"fr", "en", "Send", "Cancel", "Copy", "From Mac", "Sending a.txt · 40%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(locales::matchLanguage(c.requested), c.matched);
    const FixedScope s(c.requested);
    EXPECT_EQ(locales::SendBtn(s), c.send);
    EXPECT_EQ(locales::CancelBtn(s), c.cancel);
    EXPECT_EQ(locales::CopyBtn(s), c.copy);
    EXPECT_EQ(locales::DirIn(s, "Mac"), c.dirIn);
    // The argument is a bare "40"; the percent sign, and the space before it in German, come from
    // the column's own format.
    EXPECT_EQ(locales::SendingProgress(s, "a.txt", "40"), c.progress);
  }
}

TEST(ThirdLanguage, OverlayAndRegistryServeIt) {
  locales::MapOverlay ov;
  ov.set("de", "sendBtn", {.text = "Abschicken", .format = {}});
  // The overlay is filed under "de", yet a scope asking for "de-DE" must find it.
  const FixedScope withOverlay("de-DE", &ov);
  EXPECT_EQ(locales::SendBtn(withOverlay), "Abschicken");
  EXPECT_EQ(locales::CopyBtn(withOverlay), "Kopieren");

  locales::Translation t;
  t.Texts = {{"cancelBtn", "Abbrechen"}};
  t.DirIn = [](std::string_view peer) { return "Aus " + std::string(peer); };
  locales::RegisterTranslation("de", t);
  const FixedScope de("de");
  EXPECT_EQ(locales::CancelBtn(de), "Abbrechen");
  EXPECT_EQ(locales::DirIn(de, "Mac"), "Aus Mac");
  locales::clearRegistry();
  // The same scope now gives the English fallback, so registered texts are not fixed when a scope
  // is built. Clearing also keeps the registration from reaching later tests in this process.
  EXPECT_EQ(locales::CancelBtn(de), "Cancel");
}

}  // namespace
