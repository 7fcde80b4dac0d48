// SIGINT, SIGTERM and SIGHUP for a tray program: blocked before Qt starts any
// thread, so that only a signalfd watched by the event loop sees them.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

class QSocketNotifier;

class CStopSignals {
  public:
    // Blocks the signals in this thread and the threads it starts; they stay
    // blocked after this object is gone.
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Calls onStop from the event loop when one of them arrives; needs the
    // application object. False when the signalfd cannot be opened.
    bool Watch(std::function<void()> onStop);

  private:
    sigset_t m_signals;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
