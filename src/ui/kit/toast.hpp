// In-window toasts: short messages in four tones, stacked at the bottom centre of the
// window over whatever is there, each gone after a few seconds or when clicked.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>

#include "ui/brand_host.hpp"

namespace tessivo::ui {

enum class ToastTone { Info, Success, Warning, Error };

class ToastHost final : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::chrono::milliseconds duration{3200};  // how long a toast stays
    int maxVisible = 3;                        // older toasts give way beyond this
    float bottomMargin = 16;
  };

  // Sits on parent (the surface or window) and follows its size.
  ToastHost(ThemeHost& host, QWidget* parent, Options options);
  ToastHost(ThemeHost& host, QWidget* parent) : ToastHost(host, parent, Options{}) {}

  // Shows text at the bottom of the stack; screen readers announce it.
  void show(ToastTone tone, const QString& text);
  // The toasts on screen, oldest first (their object name is "toast", property "tone").
  QList<QWidget*> toasts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();
  void dismiss(QWidget* toast);

  ThemeHost& m_host;
  Options m_options;
  QList<QWidget*> m_toasts;
};

// "info", "success", "warning" or "error".
QString toneName(ToastTone tone);

}  // namespace tessivo::ui
