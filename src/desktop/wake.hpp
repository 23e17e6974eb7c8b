// Counts the machine's resumes from sleep during this run: logind's PrepareForSleep on
// the system bus (wake_linux.cpp), WM_POWERBROADCAST on Windows (wake_windows.cpp).
// UI thread only.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

namespace tessivo::desktop {

struct wakeNative;

class SystemWake : public QObject {
  Q_OBJECT
 public:
  explicit SystemWake(QObject* parent = nullptr);
  ~SystemWake() override;

  std::int64_t count() const { return m_count; }

 signals:
  // The machine resumed; count() already holds the new number.
  void woke(std::int64_t count);

 private:
  friend struct wakeNative;
  void resumed();

  std::int64_t m_count = 0;
  std::unique_ptr<wakeNative> m_native;
};

}  // namespace tessivo::desktop
