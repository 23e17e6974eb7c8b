/*
 * Checks which wording the installer and uninstaller dialogs get for a Windows language ID and a
 * manifest. The manifest's names decide whether a language may be used at all, and the ID then
 * picks the variant. Wording that a language lacks stays English, and right-to-left languages also
 * set a layout flag. One test covers the dialog words, the other the wider catalog set and its
 * English base.
 */
#include "words.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "manifests.hpp"

using namespace tessinst;

namespace {

// A language counts as declared by having a name entry, so one is appended for each ID in the
// given order.
Manifest declaring(std::vector<uint16_t> languages) {
  auto m = insttest::manifestWith({"Tessivo.exe"});
  for (auto l : languages) m.Names.push_back({l, "Tessivo"});
  return m;
}

TEST(Words, LanguagesTheManifestDeclares) {
  const Manifest delivered = *DecodeManifest(uninstallerManifest());
  struct Case {
    const char* name;
    Manifest m;
    uint16_t language;
    const char* install;
    const char* desktop;
    const char* cancel;
    const char* close;
    uint32_t layout;
  };
  // The low ten bits of an ID are the primary language: 0x141A & 0x3FF is 0x1A, or 26, the same as
  // for the declared 0x041A. A declared relative is thus enough, yet the requested ID still
  // selects the words: 2070 gets "ambiente de trabalho" although only 1046 is declared, and 0x281A
  // gets Cyrillic. German has no declared relative here and falls back to English.
  const Case cases[] = {
      {"2052 simplified", delivered, 2052, "安装", "创建桌面快捷方式", "取消", "关闭", 0},
      {"1028 traditional", delivered, 1028, "安裝", "建立桌面捷徑", "取消", "關閉", 0},
      {"3076 Hong Kong", delivered, 0x0C04, "安裝", "建立桌面捷徑", "取消", "關閉", 0},
      {"5124 Macao", delivered, 0x1404, "安裝", "建立桌面捷徑", "取消", "關閉", 0},
      {"4100 Singapore is simplified", delivered, 4100, "安装", "创建桌面快捷方式", "取消", "关闭",
       0},
      {"1031 German undeclared", delivered, 1031, "Install", "Create a desktop shortcut", "Cancel",
       "Close", 0},
      {"1033 English", delivered, 1033, "Install", "Create a desktop shortcut", "Cancel", "Close",
       0},
      {"1025 Arabic", declaring({1033, 1025}), 1025, "تثبيت", "Create a desktop shortcut", "إلغاء",
       "إغلاق", kTdfRtlLayout},
      {"1037 Hebrew", declaring({1037}), 1037, "התקנה", "Create a desktop shortcut", "ביטול",
       "סגירה", kTdfRtlLayout},
      {"0x041A Croatian", declaring({0x041A}), 0x041A, "Instaliraj", "Create a desktop shortcut",
       "Odustani", "Zatvori", 0},
      {"0x141A by primary 26", declaring({0x041A}), 0x141A, "Instaliraj",
       "Create a desktop shortcut", "Odustani", "Zatvori", 0},
      {"0x281A Serbian Cyrillic", declaring({0x041A}), 0x281A, "Инсталирај",
       "Create a desktop shortcut", "Откажи", "Затвори", 0},
      {"1046 Brazil", declaring({1046}), 1046, "Instalar", "Criar um atalho na área de trabalho",
       "Cancelar", "Fechar", 0},
      {"2070 Portugal by primary", declaring({1046}), 2070, "Instalar",
       "Criar um atalho no ambiente de trabalho", "Cancelar", "Fechar", 0},
      {"1041 Japanese", declaring({1041}), 1041, "インストール",
       "デスクトップにショートカットを作成", "キャンセル", "閉じる", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogWords w = installerWords(c.language, c.m);
    EXPECT_EQ(w.Install, c.install);
    EXPECT_EQ(w.Desktop, c.desktop);
    EXPECT_EQ(w.Cancel, c.cancel);
    EXPECT_EQ(w.Close, c.close);
    EXPECT_EQ(layoutFlag(w), c.layout);
  }
}

TEST(Words, PartialSetsKeepEnglishDesktopAndRunning) {
  // Arabic has no text for the running-app question, so that single field stays English among
  // translated ones.
  words w = catalogWords(1025, declaring({1025}));
  EXPECT_EQ(w.Uninstall, "إلغاء التثبيت");
  EXPECT_EQ(w.Browse, "اختيار مجلد…");
  EXPECT_EQ(w.Open, "فتح التطبيق");
  EXPECT_EQ(w.Done, "اكتمل.");
  EXPECT_EQ(w.Working, "يرجى الانتظار…");
  EXPECT_EQ(w.Running, "%s is running. Close it and continue?");

  const words& en = englishWords();
  // The fields are filled by position, so this list must follow their order in words. Comparing
  // whole structs also catches a change in a field not tested elsewhere.
  EXPECT_EQ(
      en, (words{"Install", "Uninstall", "Choose folder…", "Create a desktop shortcut", "Open app",
                 "%s is running. Close it and continue?", "Completed.", "Please wait…"}));
  EXPECT_EQ(catalogWords(2052, declaring({2052})).Running, "%s 正在运行。是否关闭并继续？");
  // A default set without any text must count as left-to-right.
  EXPECT_EQ(layoutFlag(words{}), 0u);
}

}  // namespace
