// Reading and splitting IMAP command lines. A command is its first line plus,
// for every literal ({n} or {n+}) that ends a line, n bytes of data and the
// line that follows them. Literal bytes are kept apart from the line text, so
// they are only ever read as data, never as a command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ImapSegment {
    bool literal = false;
    std::string data;
};

struct ImapCommand {
    std::string tag;
    std::string name;
    // The arguments: line text and literal data in the order received.
    std::vector<ImapSegment> args;
    // A literal the handler reads itself from the connection (APPEND's
    // message): its size and kind. Its bytes and the rest of its line are
    // still unread.
    bool streamed = false;
    std::uint64_t streamedSize = 0;
    bool streamedNonSync = false;
    // The command as it goes into a log: literal data left out (the line
    // text still shows each literal's "{n}").
    std::string LogText() const;
};

// Where a command comes from: the session's buffered reader, or a test buffer.
struct ImapInput {
    // One raw line of at most maxLength bytes, LF included when it came.
    std::function<std::string(size_t maxLength)> readLine;
    // Exactly count bytes.
    std::function<std::string(size_t count)> readBytes;
    // Sends the continuation request a synchronizing literal waits for.
    std::function<void()> sendContinuation;
};

enum class ImapReadResult {
    Ok,
    Empty,       // a line of blanks, or a tag without a command
    LineTooLong, // the line was read and dropped up to its LF
    LiteralTooLarge,
    InvalidTag, // read whole, literals too; the tag is cleared
};

inline constexpr size_t MaxImapLine = 65536;

// Reads one command. maxLiteralTotal bounds the literal bytes of one command;
// a synchronizing literal above it is refused before its data is asked for, a
// non-synchronizing one ends the connection (its data would follow at once).
// For a command that streamsLiteral names, the first literal that follows an
// argument is left unread and marked as streamed: reading stops there.
// Throws what the input throws (a closed or silent peer).
ImapReadResult ReadImapCommand(const ImapInput& input, ImapCommand& command,
                               const std::function<size_t(const std::string& name)>& maxLiteralTotal,
                               bool* nonSyncTooLarge = nullptr,
                               const std::function<bool(const std::string& name)>& streamsLiteral = {});

// The literal that ends a line (without CR LF): {count} or {count+}.
bool FindLiteralMarker(std::string_view line, std::uint64_t& count, bool& nonSync);

// A cursor over a command's arguments.
class CImapArgs {
  public:
    explicit CImapArgs(const std::vector<ImapSegment>& segments) : m_segments(segments) {}

    // True when only blanks are left.
    bool AtEnd();
    // An atom, a quoted string or a literal.
    bool ReadAString(std::string& out);
    // A parenthesised list of astrings, or a single astring.
    bool ReadList(std::vector<std::string>& out);
    // The rest of the line text; false when a literal is left.
    bool ReadRest(std::string& out);

  private:
    void SkipBlanks();
    // The current line text from the cursor, empty at a literal or the end.
    std::string_view Text() const;
    bool AtLiteral() const;

    const std::vector<ImapSegment>& m_segments;
    size_t m_segment = 0;
    size_t m_offset = 0;
};
