// One Tessivo per user session. The first start holds a lock file and listens; a later
// start hands its file arguments (or a plain "come forward") to it and exits, so a
// second node never starts. On Linux the listener is a local socket in a folder only the
// user can enter (single_instance_posix.cpp); on Windows a named pipe whose name holds
// the user's SID, made first-instance-only and closed to other users, whose other end's
// user is checked both ways (single_instance_windows.cpp).
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

#include "tess/error.hpp"

namespace tessivo::desktop {

struct SingleInstanceOptions {
  // Folder of the lock file and the socket; empty: defaultInstanceDir().
  QString dir{};
  // How long a later start waits for the running one to take its message.
  std::chrono::milliseconds handOverTimeout{3000};
};

// The user's runtime folder ($XDG_RUNTIME_DIR), else a folder "tessivo-<uid>" in the
// temporary folder, created private (0700). Fails when that folder exists but belongs
// to someone else or is open to others.
tess::Result<QString> defaultInstanceDir();

// A message is one line of JSON; anything longer than this is not ours.
inline constexpr qint64 kMaxInstanceMessage = 1 << 20;

class instanceServer;  // the listening end, per platform

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(SingleInstanceOptions opts = {}, QObject* parent = nullptr);
  // Stops listening (per platform: the listener's type is its own).
  ~SingleInstance() override;

  enum class Role { primary, handedOver };

  // Becomes the one instance (primary: listening from now on), or hands paths to the
  // running one (handedOver: it has them; an empty list asks it to come forward).
  // Fails when neither works: the folder is unusable, or the running instance did not
  // answer in time.
  tess::Result<Role> claim(const QStringList& paths);

 signals:
  // Another start asked the running instance to come forward.
  void reopenRequested();
  // Another start was given these absolute paths.
  void filesOpened(const QStringList& paths);

 private:
  // Per platform: starts listening in dir / hands a message line to the one listening.
  tess::Status listen(const QString& dir);
  tess::Status handOver(const QString& dir, const QByteArray& message);
  friend class instanceServer;
  // One message line received: the files it names, or a plain "come forward".
  void deliver(const QByteArray& line);

  SingleInstanceOptions m_opts;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<instanceServer> m_server;
};

}  // namespace tessivo::desktop
