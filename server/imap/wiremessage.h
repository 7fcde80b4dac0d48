// A message file written as it arrives, in the store's wire form: a line
// that begins with "." gets one more, and the text ends with CR LF "." CR LF.
// It is written by the mailbox writer (mailboxwriter.h) under a hidden name
// and gets its real name only once it is complete, so no reader ever sees
// part of a message, and a message that is never finished leaves nothing
// behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/mailstore/mailboxwriter.h"

class CWireMessageFile {
  public:
    explicit CWireMessageFile(const std::filesystem::path& folder);

    bool IsOpen() const { return m_file.IsOpen(); }
    // Message text as the client sent it.
    bool Write(std::string_view data);
    // Ends the text with its terminator and flushes it to disk.
    bool Finish();
    // Bytes stored (after Finish: the whole file).
    std::uint64_t Size() const { return m_size; }
    // Octets a client is served from the file (after Finish): exactly those
    // written, though a last line without its end was stored with one.
    std::uint64_t ClientSize() const { return m_clientSize; }
    // Gives the finished file the first free name the namer gives, without
    // the folder's sync (SyncMailboxFolder); the name, or nullopt.
    std::optional<std::string> Commit(const MessageNamer& namer);
    // Why the first write or step that failed did (an errno value, 0 when unknown).
    int Error() const { return m_file.Error(); }

  private:
    bool Flush();

    CMailboxFileWriter m_file;
    bool m_lineStart = true;
    char m_last = 0;
    std::string m_buffer;
    std::uint64_t m_size = 0;
    std::uint64_t m_clientSize = 0;
};
