/*
 * Runs parseLaunchArgs over a table of argument lists and compares five fields of each result with
 * the row's values. The rows pin down that an option must match as a whole, that a toast path
 * follows its equals sign, and that a double dash turns what comes after it into paths.
 */
#include "main/launch.hpp"

#include <gtest/gtest.h>

namespace tessivo::desktop {
namespace {

TEST(LaunchArgs, WholeArgumentsOnly) {
  struct Case {
    const char* name;
    QStringList args;
    bool autostart;
    // Empty when the option was not given. An option with nothing after the equals sign yields a
    // present but empty string, and the comparison keeps the two apart.
    std::optional<QString> toast;
    bool untoast;
    QStringList paths;
    // In the rows that expect an error, the other fields stay at their defaults, so a near miss
    // such as --autostartx sets no flag and adds no path.
    QString error;
  };
  const Case cases[] = {
      {"nothing", {}, false, std::nullopt, false, {}, ""},
      {"login start", {"--autostart"}, true, std::nullopt, false, {}, ""},
      {"files", {"a.txt", "/srv/dir"}, false, std::nullopt, false, {"a.txt", "/srv/dir"}, ""},
      {"register toast",
       {"--wexo-register-toast=C:\\Start\\Tessivo.lnk"},
       false,
       QString("C:\\Start\\Tessivo.lnk"),
       false,
       {},
       ""},
      {"register toast, empty path", {"--wexo-register-toast="}, false, QString(""), false, {}, ""},
      {"unregister toast", {"--wexo-unregister-toast"}, false, std::nullopt, true, {}, ""},
      {"prefix is not the option",
       {"--wexo-unregister-toasts"},
       false,
       std::nullopt,
       false,
       {},
       "unknown option --wexo-unregister-toasts"},
      {"autostart prefix",
       {"--autostartx"},
       false,
       std::nullopt,
       false,
       {},
       "unknown option --autostartx"},
      {"after --, options are files",
       {"--", "--autostart", "-"},
       false,
       std::nullopt,
       false,
       {"--autostart", "-"},
       ""},
      {"lone dash is a file", {"-"}, false, std::nullopt, false, {"-"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parseLaunchArgs(c.args);
    EXPECT_EQ(got.autostart, c.autostart);
    EXPECT_EQ(got.registerToast, c.toast);
    EXPECT_EQ(got.unregisterToast, c.untoast);
    EXPECT_EQ(got.paths, c.paths);
    EXPECT_EQ(got.error, c.error);
  }
}

}  // namespace
}  // namespace tessivo::desktop
