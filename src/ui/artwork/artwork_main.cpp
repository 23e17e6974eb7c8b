// tessivo-artwork OUTDIR: writes the program's artwork (application icon in the hicolor
// sizes, its SVG and .ico, the logo, the two tray images) into OUTDIR.
// scripts/artwork runs it over assets/; a test checks that the committed files match.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "ui/artwork/artwork.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessivo-artwork OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (const auto& f : tessivo::ui::artwork::allAssets()) {
    const QString path = out.filePath(f.path);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(f.bytes) != f.bytes.size()) {
      std::fprintf(stderr, "tessivo-artwork: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
