// The log files of the suite's programs: one file appended to line by line,
// and the form of a line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

// One log file of the log folder, appended to line by line from any thread.
// Lines go into the file's buffer; one thread at a time writes the buffer
// out, so the lines that come in while a write is under way go out together
// in the next one. A line is in the file when WriteLine returns: a crash
// loses no line that was logged.
class CLogFile {
  public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // (Re)opens fileName in the current log folder.
    bool Open(std::string_view fileName);
    bool OpenPath();
    void Close();
    bool IsOpen();
    std::filesystem::path GetPath();

    // Writes one whole line; dropped when the file is not open.
    void WriteLine(std::string_view timeText, unsigned long threadId, std::string_view message);

    // Lines taken and writes of the buffer made so far, for tests of the batching.
    std::uint64_t GetLineCount();
    std::uint64_t GetWriteCount();

  private:
    // Writes the buffer out until `line` is written; the caller holds `lock`.
    void WriteOut(std::unique_lock<std::mutex>& lock, std::uint64_t line);
    // Waits for a running write, then writes what is left; the caller holds `lock`.
    void Drain(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::filesystem::path m_path;
    int m_fd = -1;
    std::string m_pending;     // lines not yet handed to write()
    std::uint64_t m_added = 0; // lines appended to the buffer so far
    std::uint64_t m_done = 0;  // lines written out (or lost with a failed write)
    std::uint64_t m_writes = 0;
    bool m_writing = false;
};

// strftime format of the time that starts each line. Atomic: OpenLogFiles
// replaces it while other threads write.
extern std::atomic<const char*> LogTimeFormat;

// The current local time formatted by LogTimeFormat (at most 20 characters).
std::string FormatLogTime();

// The log time format for a locale's date format (nl_langinfo D_FMT): the
// date in the locale's day/month/year order, a hyphen and the time.
const char* ChooseLogTimeFormat(std::string_view dateFormat);

// Message text as it goes into a log line: cut at 2048 characters, control
// characters escaped so that logged client text cannot start a line.
std::string MakeLogText(std::string_view message);

// printf-style: "<time> <thread id, 6 columns> <message>\r\n".
void WriteLog(CLogFile& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf-style text as WriteLog forms it: cut at the longest message.
std::string FormatLogMessage(const char* format, va_list args);
