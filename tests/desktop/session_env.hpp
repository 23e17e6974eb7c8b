// What session_main.cpp could set up for the desktop tests, and small helpers for them.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <functional>

namespace tesstest {

extern bool haveSessionBus;  // DBUS_SESSION_BUS_ADDRESS is a private bus
extern bool haveSystemBus;   // DBUS_SYSTEM_BUS_ADDRESS is another private bus
extern bool haveDisplay;     // DISPLAY is a private Xvfb (x11 tests only)

// Runs the event loop until pred holds or ms pass; returns pred's last answer.
inline bool spinUntil(const std::function<bool()>& pred, int ms = 3000) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Spins the event loop for ms.
inline void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

// Runs a program to its end (the event loop keeps running); returns its exit code, or
// -1 when it could not start or outlived ms.
inline int runTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                   int ms = 5000) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(ms)) return -1;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!spinUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace tesstest
