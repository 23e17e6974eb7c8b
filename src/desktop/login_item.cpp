#include "desktop/login_item.hpp"

namespace tessivo::desktop {

QString desktopExecWord(const QString& program) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
  bool quote = false;
  for (QChar c : program) quote = quote || reserved.contains(c);
  if (!quote) return program;
  QString inner;
  for (QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    inner += c;
  }
  // "%" is a field code even inside quotes; the key file then escapes each backslash.
  inner.replace('%', "%%");
  inner.replace('\\', "\\\\");
  return '"' + inner + '"';
}

}  // namespace tessivo::desktop
