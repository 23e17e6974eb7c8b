// What the user sees and feels besides the views: toasts, system notifications (with
// actions), haptic feedback, and the permissions that gate some of them. UI thread
// only; every answer comes on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::platform {

enum class ToastTone { info, success, warning, error };

// Numbers the toolkit's haptic engine takes.
enum class HapticKind { selection = 1, success = 7, refusal = 8, failure = 9 };

struct NotificationAction {
  std::string id{};     // handed back when the user picks the action
  std::string label{};  // the button's text
};

struct Notification {
  std::string id{};  // notifications with the same id replace each other
  std::string title{};
  std::string body{};
  bool silent = true;
  std::vector<NotificationAction> actions{};
};

enum class PermissionState { unknown, granted, denied };

// The permissions the core asks for.
inline constexpr std::string_view kPermLocalNetwork = "local-network";
inline constexpr std::string_view kPermNotifications = "notifications";

class Feedback {
 public:
  virtual ~Feedback() = default;

  // An in-window toast with the toolkit's default display time; description may be "".
  virtual void toast(ToastTone tone, const std::string& title, const std::string& description) = 0;
  // A system notification. onAction (may be empty) gets the id of the action the user
  // picked, or "" when the notification itself was clicked.
  virtual void notify(const Notification& n, std::function<void(const std::string&)> onAction) = 0;
  // Takes the notification with this id off the screen, if it is still shown; its
  // actions are no longer reported.
  virtual void withdraw(const std::string& id) = 0;
  // Plays haptic feedback; does nothing on devices without it.
  virtual void haptic(HapticKind kind) = 0;
  // Asks for a permission, prompting the user when the system does; done gets the state.
  virtual void requestPermission(std::string_view name,
                                 std::function<void(PermissionState)> done) = 0;
  // The state of a permission, without prompting.
  virtual void permissionStatus(std::string_view name,
                                std::function<void(PermissionState)> done) = 0;
};

}  // namespace tessivo::platform
