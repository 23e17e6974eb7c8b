// A probe of the UI thread's responsiveness, on only when TESSIVO_UI_PROBE names a file:
// a timer that should fire every 10 ms records how late each tick is, and every tick
// more than 20 ms late is appended to the file as "<epoch ms> <late ms>", so that a test
// can take the worst lateness over the moments it cares about.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace tessivo {

class UiProbe final : public QObject {
 public:
  // Nothing when the variable is unset or the file cannot be opened.
  static std::unique_ptr<UiProbe> fromEnvironment();
  ~UiProbe() override;

 private:
  explicit UiProbe(std::FILE* out);
  void tick();

  std::FILE* m_out;
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_worst = 0;
};

}  // namespace tessivo
