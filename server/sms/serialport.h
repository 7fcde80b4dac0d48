// A serial device (termios) with the line settings a GSM modem expects:
// 8 data bits, no parity, one stop bit, no flow control, raw bytes. Opened
// for this process alone. Errors travel as CSerialError with the texts
// "timeout", "write failure" and "read failure".
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

class CSerialError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SerialPortSettings {
    int kind = 1; // 1 serial port, the only kind
    std::string name;
    int length = 0;
    int baudrate = 0;
    std::string path; // absolute device path, for example /dev/ttyUSB0
};

// How long reads and writes wait, in milliseconds: a read waits for its
// first byte totalConstant + totalPerByte per byte asked for.
struct SerialTimeouts {
    int totalConstant = 60000;
    int totalPerByte = 2;
    int writeConstant = 100;
};

class CSerialPort {
  public:
    explicit CSerialPort(SerialPortSettings settings) : m_settings(std::move(settings)) {}
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // False with GetError() telling why: not an absolute path, missing,
    // in use by another process, not a terminal, an unsupported baud rate.
    bool Open();
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes every byte or throws.
    bool Write(const char* data, size_t count);
    // Waits for data and returns what has arrived (at most count bytes);
    // throws "timeout" when nothing came in time.
    int Read(char* buffer, size_t count);

    const std::string& GetError() const { return m_error; }
    const SerialPortSettings& Settings() const { return m_settings; }
    void SetTimeouts(const SerialTimeouts& timeouts) { m_timeouts = timeouts; }
    // Asked every quarter second while waiting; true gives up the wait
    // ("read failure" or "write failure").
    void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    // The termios speed of a baud rate; 0 for a rate that is not standard.
    static unsigned SpeedOf(int baudrate);

  private:
    // Waits for the events up to the time-out; false on time-out.
    bool WaitFor(short events, int timeoutMs, const char* failure);

    SerialPortSettings m_settings;
    SerialTimeouts m_timeouts;
    std::function<bool()> m_cancelled;
    std::string m_error;
    int m_fd = -1;
};
