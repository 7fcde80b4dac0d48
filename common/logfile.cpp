#include "common/logfile.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "common/processsettings.h"
#include "platform/fileio.h"

namespace {
const size_t MaxMessageLength = 2048;
const size_t MaxTimeLength = 20;
} // namespace

std::string FormatLogMessage(const char* format, va_list args) {
    std::vector<char> buffer(MaxMessageLength + 1);
    int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    if (length < 0)
        return "";
    return std::string(buffer.data(), std::min<size_t>(static_cast<size_t>(length), MaxMessageLength));
}

std::atomic<const char*> LogTimeFormat{"%Y/%m/%d-%H:%M:%S"};

CLogFile::~CLogFile() {
    Close();
}

bool CLogFile::Open(std::string_view fileName) {
    std::filesystem::path path = GetLogFolder() / fileName;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_path = path;
    }
    return OpenPath();
}

bool CLogFile::OpenPath() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Drain(lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

void CLogFile::Close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Drain(lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CLogFile::IsOpen() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

std::filesystem::path CLogFile::GetPath() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_path;
}

std::uint64_t CLogFile::GetLineCount() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_added;
}

std::uint64_t CLogFile::GetWriteCount() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_writes;
}

void CLogFile::WriteLine(std::string_view timeText, unsigned long threadId, std::string_view message) {
    char idText[32];
    int idLength = std::snprintf(idText, sizeof idText, " %6lu ", threadId);
    std::string line;
    line.reserve(timeText.size() + static_cast<size_t>(idLength) + message.size() + 2);
    line.append(timeText).append(idText, static_cast<size_t>(idLength)).append(message).append("\r\n");
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return;
    m_pending += line;
    WriteOut(lock, ++m_added);
}

void CLogFile::WriteOut(std::unique_lock<std::mutex>& lock, std::uint64_t line) {
    while (m_done < line) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // This thread writes for everyone whose line is in the buffer now,
        // and hands over to a waiting thread once its own line is out.
        m_writing = true;
        std::string batch;
        batch.swap(m_pending);
        std::uint64_t upTo = m_added;
        int fd = m_fd;
        lock.unlock();
        WriteAll(fd, batch);
        lock.lock();
        ++m_writes;
        m_done = upTo;
        m_writing = false;
        m_written.notify_all();
    }
}

void CLogFile::Drain(std::unique_lock<std::mutex>& lock) {
    while (m_writing)
        m_written.wait(lock);
    if (m_fd >= 0 && !m_pending.empty())
        WriteOut(lock, m_added);
}

std::string FormatLogTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[MaxTimeLength + 1];
    size_t length = std::strftime(buffer, sizeof buffer, LogTimeFormat.load(), &local);
    return std::string(buffer, length);
}

const char* ChooseLogTimeFormat(std::string_view dateFormat) {
    // The first of day, month and year decides, as the short-date order does.
    for (size_t i = 0; i + 1 < dateFormat.size(); ++i) {
        if (dateFormat[i] != '%')
            continue;
        size_t c = i + 1;
        while (c < dateFormat.size() &&
               (dateFormat[c] == 'E' || dateFormat[c] == 'O' || dateFormat[c] == '-'))
            ++c;
        if (c >= dateFormat.size())
            break;
        switch (dateFormat[c]) {
        case 'm':
        case 'b':
        case 'B':
        case 'h':
        case 'D':
            return "%m/%d/%Y-%H:%M:%S";
        case 'd':
        case 'e':
            return "%d/%m/%Y-%H:%M:%S";
        case 'y':
        case 'Y':
        case 'C':
        case 'F':
        case 'G':
            return "%Y/%m/%d-%H:%M:%S";
        case '%':
            i = c;
            break;
        default:
            break;
        }
    }
    return "%Y/%m/%d-%H:%M:%S";
}

std::string MakeLogText(std::string_view message) {
    static const char* const Hex = "0123456789ABCDEF";
    message = message.substr(0, MaxMessageLength);
    std::string text;
    text.reserve(message.size());
    for (char ch : message) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            text += ch;
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else {
            text += "\\x";
            text += Hex[c >> 4];
            text += Hex[c & 0x0F];
        }
    }
    return text;
}

void WriteLog(CLogFile& log, const char* format, ...) {
    // Time and text are formed before the file's lock is taken.
    std::string timeText = FormatLogTime();
    unsigned long threadId = static_cast<unsigned long>(::gettid());
    va_list args;
    va_start(args, format);
    std::string message = FormatLogMessage(format, args);
    va_end(args);
    log.WriteLine(timeText, threadId, MakeLogText(message));
}
