#include "server/sms/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

CSerialPort::~CSerialPort() {
    Close();
}

unsigned CSerialPort::SpeedOf(int baudrate) {
    switch (baudrate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return 0;
    }
}

bool CSerialPort::Open() {
    m_error.clear();
    if (m_settings.kind != 1) {
        m_error = "not a serial port";
        return false;
    }
    if (m_fd >= 0)
        return true;
    const std::string& path = m_settings.path;
    if (path.empty() || path[0] != '/') {
        m_error = "not an absolute device path";
        return false;
    }
    const unsigned speed = SpeedOf(m_settings.baudrate);
    if (speed == 0) {
        m_error = "unsupported baud rate " + std::to_string(m_settings.baudrate);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& reason) {
        m_error = reason;
        ::close(fd);
        return false;
    };
    // Ours alone: no second opener, in this process or another.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("device in use");
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return fail("not a terminal");
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail("line settings refused");
    ::ioctl(fd, TIOCEXCL);
    // Data terminal ready and request to send on; a pseudo-terminal has no
    // such lines, which is no error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    return true;
}

bool CSerialPort::Close() {
    if (m_fd < 0)
        return false;
    ::close(m_fd);
    m_fd = -1;
    return true;
}

bool CSerialPort::WaitFor(short events, int timeoutMs, const char* failure) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_cancelled && m_cancelled())
            throw CSerialError(failure);
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd p{m_fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left < 250 ? left : 250));
        if (n < 0 && errno != EINTR)
            throw CSerialError(failure);
        if (n > 0) {
            if (p.revents & events)
                return true;
            throw CSerialError(failure); // hung up or in error
        }
    }
}

bool CSerialPort::Write(const char* data, size_t count) {
    if (m_settings.kind != 1 || m_fd < 0)
        return false;
    size_t done = 0;
    while (done < count) {
        const int timeout =
            m_timeouts.writeConstant + m_timeouts.totalPerByte * static_cast<int>(count - done);
        if (!WaitFor(POLLOUT, timeout, "write failure"))
            throw CSerialError("timeout");
        ssize_t n = ::write(m_fd, data + done, count - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw CSerialError("write failure");
        if (n == 0)
            throw CSerialError("timeout");
        done += static_cast<size_t>(n);
    }
    return true;
}

int CSerialPort::Read(char* buffer, size_t count) {
    if (m_settings.kind != 1 || m_fd < 0)
        return -1;
    const int timeout = m_timeouts.totalConstant + m_timeouts.totalPerByte * static_cast<int>(count);
    for (;;) {
        if (!WaitFor(POLLIN, timeout, "read failure"))
            throw CSerialError("timeout");
        ssize_t n = ::read(m_fd, buffer, count);
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        throw CSerialError("read failure");
    }
}
