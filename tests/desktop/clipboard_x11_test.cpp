// The clipboard and the hot key on a real X server (a private Xvfb), against other
// programs: xclip owns what it copies, xdotool types through XTEST.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "desktop/clipboard.hpp"
#include "desktop/hotkey.hpp"
#include "session_env.hpp"

namespace tessivo::desktop {
namespace {

bool haveTool(const char* t) { return !QStandardPaths::findExecutable(t).isEmpty(); }

#define NEED_X11(...)                                             \
  do {                                                            \
    if (!tesstest::haveDisplay) GTEST_SKIP() << "no Xvfb";        \
    for (const char* t : {__VA_ARGS__})                           \
      if (!haveTool(t)) GTEST_SKIP() << t << " is not installed"; \
  } while (0)

int xclipIn(const QString& target, const QByteArray& data) {
  return tesstest::runTool("xclip", {"-selection", "clipboard", "-t", target, "-i"}, data);
}

TEST(X11Clipboard, AnotherProgramsCopiesCountAndRead) {
  NEED_X11("xclip");
  DesktopClipboard clip;
  QSignalSpy changed(&clip, &DesktopClipboard::changed);
  const auto c0 = clip.changeCount();

  ASSERT_EQ(xclipIn("UTF8_STRING", "grüße from xclip"), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return changed.count() >= 1; }));
  EXPECT_GT(clip.changeCount(), c0);
  EXPECT_EQ(clip.text(), QString::fromUtf8("grüße from xclip"));
  EXPECT_FALSE(clip.sensitive());

  QImage img(5, 5, QImage::Format_ARGB32);
  img.fill(Qt::green);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  const auto c1 = clip.changeCount();
  ASSERT_EQ(xclipIn("image/png", png), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return clip.changeCount() > c1; }));
  ASSERT_TRUE(clip.imagePng());
  EXPECT_EQ(*clip.imagePng(), png);

  const auto c2 = clip.changeCount();
  ASSERT_EQ(xclipIn("text/uri-list", "file:///tmp/one%20two.txt\r\nfile:///srv/x\r\n"), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return clip.changeCount() > c2; }));
  EXPECT_EQ(clip.fileUris(), QStringList({"file:///tmp/one%20two.txt", "file:///srv/x"}));

  const auto c3 = clip.changeCount();
  ASSERT_EQ(xclipIn(kPasswordHintFormat, "secret"), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return clip.changeCount() > c3; }));
  EXPECT_TRUE(clip.sensitive());
}

TEST(X11Clipboard, OwnWriteIsServedToOthersAndCountedOnce) {
  NEED_X11("xclip");
  DesktopClipboard clip;
  QSignalSpy changed(&clip, &DesktopClipboard::changed);
  const auto c0 = clip.changeCount();
  clip.setText("from us");
  EXPECT_EQ(clip.changeCount(), c0 + 1) << "our own write counts at once";
  // xclip reads it from us: our event loop must serve the request while it waits.
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o"});
  ASSERT_TRUE(tesstest::spinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.readAllStandardOutput(), "from us");
  tesstest::spinFor(200);
  EXPECT_EQ(clip.changeCount(), c0 + 1) << "no late second report of the same write";
  EXPECT_EQ(changed.count(), 1);
}

TEST(X11HotKey, AltSpaceWithAndWithoutNumLock) {
  NEED_X11("xdotool");
  GlobalHotKey hk;
  auto st = hk.grab("alt+space");
  ASSERT_TRUE(st) << st.error().message();
  QSignalSpy fired(&hk, &GlobalHotKey::activated);

  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "alt+space"}), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return fired.count() == 1; }));

  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "space"}), 0);  // no modifier: not ours
  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "ctrl+space"}), 0);
  tesstest::spinFor(150);
  EXPECT_EQ(fired.count(), 1);

  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "Num_Lock"}), 0);  // Num Lock on
  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "alt+space"}), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return fired.count() == 2; }));
  ASSERT_EQ(tesstest::runTool("xdotool", {"key", "Num_Lock"}), 0);
}

}  // namespace
}  // namespace tessivo::desktop
