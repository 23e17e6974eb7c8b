#include "main/ui_probe.hpp"

#include <QDateTime>
#include <QtGlobal>

namespace tessivo {

namespace {
constexpr int kEveryMs = 10;
constexpr qint64 kReportOverMs = 20;
}  // namespace

std::unique_ptr<UiProbe> UiProbe::fromEnvironment() {
  const QByteArray path = qgetenv("TESSIVO_UI_PROBE");
  if (path.isEmpty()) return nullptr;
  std::FILE* out = std::fopen(path.constData(), "a");
  if (!out) return nullptr;
  return std::unique_ptr<UiProbe>(new UiProbe(out));
}

UiProbe::UiProbe(std::FILE* out) : m_out(out) {
  m_timer.setTimerType(Qt::PreciseTimer);
  m_timer.setInterval(kEveryMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
  m_clock.start();
  m_timer.start();
}

UiProbe::~UiProbe() {
  std::fprintf(m_out, "# worst %lld ms\n", static_cast<long long>(m_worst));
  std::fclose(m_out);
}

void UiProbe::tick() {
  const qint64 now = m_clock.elapsed();
  // A tick is due kEveryMs after the last one; what is beyond that the thread was busy.
  const qint64 late = m_last == 0 ? 0 : now - m_last - kEveryMs;
  m_last = now;
  if (late > m_worst) m_worst = late;
  if (late > kReportOverMs) {
    std::fprintf(m_out, "%lld %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                 static_cast<long long>(late));
    std::fflush(m_out);
  }
}

}  // namespace tessivo
