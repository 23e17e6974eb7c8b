// tessivo-iconmasks OUTDIR MIN MAX SVG...: draws each Lucide SVG as a black glyph at
// every whole size from MIN to MAX px into OUTDIR/<stem>-<px>.png. The Windows build,
// whose Qt has no SVG module, carries these images and tints them as it draws.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "ui/artwork/artwork.hpp"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tessivo-iconmasks OUTDIR MIN MAX SVG...\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const int min = std::atoi(argv[2]);
  const int max = std::atoi(argv[3]);
  if (min < 1 || max < min || max > 1024) {
    std::fprintf(stderr, "tessivo-iconmasks: bad size range %s..%s\n", argv[2], argv[3]);
    return 2;
  }
  QDir().mkpath(out.path());
  for (int i = 4; i < argc; ++i) {
    QFile svg(QString::fromLocal8Bit(argv[i]));
    if (!svg.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "tessivo-iconmasks: cannot read %s\n", argv[i]);
      return 1;
    }
    const QByteArray bytes = svg.readAll();
    const QString stem = QFileInfo(svg.fileName()).completeBaseName();
    for (int px = min; px <= max; ++px) {
      const QString path = out.filePath(QStringLiteral("%1-%2.png").arg(stem).arg(px));
      if (!tessivo::ui::artwork::glyphMask(bytes, px).save(path, "PNG")) {
        std::fprintf(stderr, "tessivo-iconmasks: cannot write %s\n", qPrintable(path));
        return 1;
      }
    }
  }
  return 0;
}
