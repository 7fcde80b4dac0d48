// A recipient's header (the message's header with this delivery's
// Delivered-To line) kept in memory. Only the steps that read a file (user
// filters, the spam checker, copies queued for others) get it as a file,
// written on first use into the queue's todo folder and removed with it.
#pragma once

#include <filesystem>
#include <string>

class CHeaderCopy {
  public:
    explicit CHeaderCopy(std::string text) : m_text(std::move(text)) {}
    ~CHeaderCopy();
    CHeaderCopy(const CHeaderCopy&) = delete;
    CHeaderCopy& operator=(const CHeaderCopy&) = delete;

    const std::string& Text() const { return m_text; }
    // The copy as a file; empty when it cannot be written. A scratch file
    // only: it is not synced.
    const std::filesystem::path& File();

  private:
    std::string m_text;
    std::filesystem::path m_file;
};
