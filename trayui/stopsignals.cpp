#include "trayui/stopsignals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

CStopSignals::CStopSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

CStopSignals::~CStopSignals() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CStopSignals::Watch(std::function<void()> onStop) {
    m_fd = ::signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [fd = m_fd, onStop = std::move(onStop)] {
        signalfd_siginfo info;
        while (::read(fd, &info, sizeof info) == sizeof info) {
        }
        onStop();
    });
    return true;
}
