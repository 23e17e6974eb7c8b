// The clipboard on the offscreen platform: Qt's in-process clipboard, written and read
// by the program itself. Another program's copies are in clipboard_x11_test.cpp.
#include "desktop/clipboard.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>

namespace tessivo::desktop {
namespace {

QByteArray pngOf(QColor color, int w = 3, int h = 2) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(color);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return png;
}

TEST(DesktopClipboard, OwnWritesCountAtOnceAndReadBack) {
  DesktopClipboard clip;
  QSignalSpy changed(&clip, &DesktopClipboard::changed);

  const auto c0 = clip.changeCount();
  clip.setText("hello there");
  const auto c1 = clip.changeCount();
  EXPECT_GT(c1, c0);
  EXPECT_EQ(clip.text(), "hello there");
  EXPECT_FALSE(clip.imagePng());
  EXPECT_TRUE(clip.fileUris().isEmpty());

  const QByteArray png = pngOf(Qt::red);
  ASSERT_TRUE(clip.setImage(png));
  const auto c2 = clip.changeCount();
  EXPECT_GT(c2, c1);
  ASSERT_TRUE(clip.imagePng());
  EXPECT_EQ(*clip.imagePng(), png) << "the PNG goes back as it was put, so its key is stable";

  // Not an image: refused, and the clipboard keeps what it had.
  EXPECT_FALSE(clip.setImage("not a png"));
  EXPECT_EQ(clip.changeCount(), c2);
  EXPECT_EQ(*clip.imagePng(), png);

  // A JPEG (a received photo's Copy) is placed as an image, and reads back as PNG.
  QImage blue(4, 4, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  QByteArray jpeg;
  QBuffer jbuf(&jpeg);
  jbuf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(blue.save(&jbuf, "JPEG"));
  ASSERT_TRUE(clip.setImage(jpeg));
  auto back = clip.imagePng();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->startsWith("\x89PNG"));
  QImage read;
  ASSERT_TRUE(read.loadFromData(*back, "PNG"));
  EXPECT_EQ(read.size(), QSize(4, 4));
  ASSERT_TRUE(clip.setImage(png));

  clip.setFiles({"/tmp/a b.txt", "/tmp/c"});
  EXPECT_EQ(clip.fileUris(), QStringList({"file:///tmp/a%20b.txt", "file:///tmp/c"}));
  EXPECT_GT(clip.changeCount(), c2);
  bool gnome = false;
  for (const auto& [fmt, bytes] : clip.formats()) {
    if (fmt == "x-special/gnome-copied-files") {
      gnome = true;
      EXPECT_EQ(bytes, "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c");
    }
  }
  EXPECT_TRUE(gnome);
  EXPECT_EQ(changed.count(), 5);  // text, PNG, JPEG, PNG again, files
}

TEST(DesktopClipboard, ImageOfAnotherFormatBecomesPng) {
  DesktopClipboard clip;
  QImage img(4, 4, QImage::Format_RGB32);
  img.fill(Qt::blue);
  QGuiApplication::clipboard()->setImage(img);
  auto png = clip.imagePng();
  ASSERT_TRUE(png);
  QImage back;
  ASSERT_TRUE(back.loadFromData(*png, "PNG"));
  EXPECT_EQ(back.size(), QSize(4, 4));
  EXPECT_EQ(back.pixelColor(1, 1), QColor(Qt::blue));
}

TEST(DesktopClipboard, PasswordManagerMarker) {
  struct Case {
    const char* name;
    const char* hint;  // nullptr: no marker
    bool sensitive;
  };
  const Case cases[] = {
      {"secret", "secret", true},
      {"secret with newline", "secret\n", true},
      {"another value", "public", false},
      {"no marker", nullptr, false},
  };
  DesktopClipboard clip;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = new QMimeData;
    d->setText("hunter2");
    if (c.hint) d->setData(kPasswordHintFormat, c.hint);
    QGuiApplication::clipboard()->setMimeData(d);
    EXPECT_EQ(clip.sensitive(), c.sensitive);
    EXPECT_EQ(clip.text(), "hunter2");
  }
}

TEST(DesktopClipboard, SelectionChangesDoNotCount) {
  DesktopClipboard clip;
  const auto before = clip.changeCount();
  QGuiApplication::clipboard()->setText("selected", QClipboard::Selection);
  EXPECT_EQ(clip.changeCount(), before);
}

}  // namespace
}  // namespace tessivo::desktop
