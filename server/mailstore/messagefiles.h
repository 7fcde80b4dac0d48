// Reading a folder's message files as a whole: the directory listing every
// reader builds its view from, and what a stored file gives a client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One message file of a folder directory, as the directory lists it.
struct ListedMessageFile {
    std::string name;
    std::uint64_t inode = 0;
};

// The message files of a folder directory in directory order, read with one
// pass over the directory: hidden entries (a leading ".") and anything but
// regular files are not messages.
std::vector<ListedMessageFile> ListMessageDirectory(const std::filesystem::path& directory);

// A stored message file (wire form: a line that begins with "." carries one
// more, the text ends with CR LF "." CR LF) as its readers take it apart.
// A line may end in a bare LF (APPEND keeps a client's octets): then the
// end line follows that LF.
struct StoredMessageScan {
    std::int64_t bytes = 0;    // the file's size
    std::int64_t dotLines = 0; // lines that begin with ".", the terminator's included
    std::int64_t bareLf = 0;   // LF bytes without a CR before them
    std::string tail;          // its last bytes (up to TailBytes)
    static constexpr size_t TailBytes = 11;

    // Takes the next bytes of the file.
    void Add(std::string_view data);

  private:
    bool m_lineStart = true;
    char m_last = 0;
};
std::optional<StoredMessageScan> ScanStoredMessage(const std::filesystem::path& path);
// The same for a file of the open directory dirFd (no path walk per file).
std::optional<StoredMessageScan> ScanStoredMessageAt(int dirFd, const std::string& name);

// The length of the message text of a stored file of `bytes` octets whose
// last bytes are tail: the file without its end line (and without a stray
// "QUIT" line stored behind it).
std::uint64_t StoredTextLength(std::string_view tail, std::uint64_t bytes);
// Octets an IMAP client is served (stuffing and end line undone); a last
// line that came without its end counts the one stored for it.
std::int64_t ClientOctets(const StoredMessageScan& scan);
// Octets POP3 sends between its status line and its end line, stuffing
// undone: the text with every line ended by CR LF.
std::int64_t LineOctets(const StoredMessageScan& scan);

// Renames a file of the open directory dirFd without replacing an existing
// one; false when `to` exists.
bool RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to);
