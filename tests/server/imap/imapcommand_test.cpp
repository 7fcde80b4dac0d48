// The command reader keeps literal data apart from command text, and the
// argument cursor reads atoms, quoted strings, literals and lists.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/imap/imapcommand.h"

namespace {

// Serves a byte buffer as the session's reader would.
struct BufferInput {
    std::string data;
    size_t pos = 0;
    int continuations = 0;
    ImapInput Input() {
        ImapInput input;
        input.readLine = [this](size_t max) {
            if (pos >= data.size())
                throw std::runtime_error("closed");
            size_t lf = data.find('\n', pos);
            size_t end = lf == std::string::npos ? data.size() : std::min(lf + 1, pos + max);
            end = std::min(end, pos + max);
            std::string line = data.substr(pos, end - pos);
            pos = end;
            return line;
        };
        input.readBytes = [this](size_t count) {
            if (data.size() - pos < count)
                throw std::runtime_error("closed");
            std::string bytes = data.substr(pos, count);
            pos += count;
            return bytes;
        };
        input.sendContinuation = [this] { ++continuations; };
        return input;
    }
};

size_t Limit(const std::string&) {
    return 100;
}

} // namespace

TEST(ImapCommandReader, SplitsTagNameAndArguments) {
    BufferInput in{"  a1   SELECT   \"INBOX\"   \r\n"};
    ImapCommand command;
    ASSERT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::Ok);
    EXPECT_EQ(command.tag, "a1");
    EXPECT_EQ(command.name, "SELECT");
    CImapArgs args(command.args);
    std::string name;
    ASSERT_TRUE(args.ReadAString(name));
    EXPECT_EQ(name, "INBOX");
    EXPECT_TRUE(args.AtEnd());
}

TEST(ImapCommandReader, LiteralBytesAreDataNeverCommands) {
    // The literal holds a whole command line; it must come out as an argument.
    BufferInput in{"a1 LOGIN {11}\r\na2 LOGOUT\r\n {6+}\r\nx\r\ny\r\n\r\nb1 NOOP\r\n"};
    ImapCommand command;
    ASSERT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::Ok);
    EXPECT_EQ(in.continuations, 1); // only the synchronizing literal asks
    CImapArgs args(command.args);
    std::string user, password;
    ASSERT_TRUE(args.ReadAString(user));
    ASSERT_TRUE(args.ReadAString(password));
    EXPECT_EQ(user, "a2 LOGOUT\r\n");
    EXPECT_EQ(password, "x\r\ny\r\n");
    EXPECT_TRUE(args.AtEnd());
    EXPECT_EQ(command.LogText(), "a1 LOGIN {11} {6}");
    ASSERT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::Ok);
    EXPECT_EQ(command.name, "NOOP");
}

TEST(ImapCommandReader, RefusesLiteralsAboveTheLimit) {
    BufferInput sync{"a1 LOGIN {101}\r\n"};
    ImapCommand command;
    bool fatal = true;
    EXPECT_EQ(ReadImapCommand(sync.Input(), command, Limit, &fatal), ImapReadResult::LiteralTooLarge);
    EXPECT_FALSE(fatal); // the client never sends the data
    EXPECT_EQ(sync.continuations, 0);
    BufferInput nonSync{"a1 LOGIN {101+}\r\n"};
    EXPECT_EQ(ReadImapCommand(nonSync.Input(), command, Limit, &fatal), ImapReadResult::LiteralTooLarge);
    EXPECT_TRUE(fatal); // its data follows at once: the connection must end
}

TEST(ImapCommandReader, EmptyAndOverlongLines) {
    ImapCommand command;
    BufferInput blanks{"    \r\nonlytag\r\n"};
    EXPECT_EQ(ReadImapCommand(blanks.Input(), command, Limit), ImapReadResult::Empty);
    EXPECT_EQ(ReadImapCommand(blanks.Input(), command, Limit), ImapReadResult::Empty);
    // The tail of an over-long line is dropped, not read as a command.
    BufferInput longLine{"a1 NOOP " + std::string(MaxImapLine, 'x') + " b1 LOGOUT\r\nc1 NOOP\r\n"};
    EXPECT_EQ(ReadImapCommand(longLine.Input(), command, Limit), ImapReadResult::LineTooLong);
    ASSERT_EQ(ReadImapCommand(longLine.Input(), command, Limit), ImapReadResult::Ok);
    EXPECT_EQ(command.tag, "c1");
}

TEST(ImapCommandReader, InvalidTagsAreNeverEchoed) {
    // Echoed, these tags would make the reply read as untagged or continuation data.
    const char* invalid[] = {"*z1 NOOP",
                             "+1 NOOP",
                             "a{1 NOOP",
                             "a(1 NOOP",
                             "a%1 NOOP",
                             "\"a\" NOOP",
                             "a\\1 NOOP",
                             "t\x01 NOOP",
                             "\xC3\xA9"
                             "1 NOOP",
                             "*",
                             "* LOGOUT"};
    for (const char* line : invalid) {
        BufferInput in{std::string(line) + "\r\n"};
        ImapCommand command;
        EXPECT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::InvalidTag) << line;
        EXPECT_EQ(command.tag, "") << line;
    }
    for (const char* line : {"a]1 NOOP", "A.1-x_9:&~ NOOP"}) {
        BufferInput in{std::string(line) + "\r\n"};
        ImapCommand command;
        EXPECT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::Ok) << line;
    }
    // A command with a bad tag is still read whole: its literal is data, even
    // for a command that would stream it, and the next command is intact.
    BufferInput in{"*z APPEND INBOX {5+}\r\nb NOO\r\nc1 NOOP\r\n"};
    ImapCommand command;
    auto streams = [](const std::string&) { return true; };
    EXPECT_EQ(ReadImapCommand(in.Input(), command, Limit, nullptr, streams), ImapReadResult::InvalidTag);
    EXPECT_FALSE(command.streamed);
    ASSERT_EQ(ReadImapCommand(in.Input(), command, Limit), ImapReadResult::Ok);
    EXPECT_EQ(command.tag, "c1");
    BufferInput large{"*z LOGIN {101}\r\n"};
    EXPECT_EQ(ReadImapCommand(large.Input(), command, Limit), ImapReadResult::LiteralTooLarge);
    EXPECT_EQ(command.tag, "");
}

TEST(ImapCommandReader, LiteralMarkers) {
    struct Case {
        const char* line;
        bool found;
        std::uint64_t count;
        bool nonSync;
    } cases[] = {{"a {5}", true, 5, false},
                 {"a {0+}", true, 0, true},
                 {"a {}", false, 0, false},
                 {"a {5", false, 0, false},
                 {"a {x}", false, 0, false},
                 {"a {-1}", false, 0, false},
                 {"a {99999999999999999999}", false, 0, false}};
    for (const Case& c : cases) {
        std::uint64_t count = 0;
        bool nonSync = false;
        EXPECT_EQ(FindLiteralMarker(c.line, count, nonSync), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(count, c.count) << c.line;
            EXPECT_EQ(nonSync, c.nonSync) << c.line;
        }
    }
}

TEST(ImapArgs, QuotedStringsListsAndRest) {
    std::vector<ImapSegment> segments = {{false, "\"a \\\"b\\\\\" (x \"y z\" w) rest of (it)"}};
    CImapArgs args(segments);
    std::string value;
    ASSERT_TRUE(args.ReadAString(value));
    EXPECT_EQ(value, "a \"b\\");
    std::vector<std::string> list;
    ASSERT_TRUE(args.ReadList(list));
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y z", "w"}));
    ASSERT_TRUE(args.ReadRest(value));
    EXPECT_EQ(value, "rest of (it)");

    std::vector<ImapSegment> bad = {{false, "\"unterminated"}};
    CImapArgs badArgs(bad);
    EXPECT_FALSE(badArgs.ReadAString(value));
    std::vector<ImapSegment> withLiteral = {{false, "x "}, {true, "data"}};
    CImapArgs literalArgs(withLiteral);
    EXPECT_FALSE(literalArgs.ReadRest(value)); // a literal is no item text
}

TEST(ImapCommandReader, StreamedLiteralIsLeftForTheHandler) {
    auto streams = [](const std::string& name) { return name == "APPEND"; };
    struct Case {
        const char* data;
        bool streamed;
        std::uint64_t size;
        bool nonSync;
        size_t remaining; // bytes the reader left unread
        int continuations;
    } cases[] = {
        {"a APPEND INBOX (\\Seen) {310}\r\n", true, 310, false, 0, 0},
        {"a APPEND INBOX {5+}\r\nhello\r\n", true, 5, true, 7, 0},
        // A folder name given as a literal is read; the message after it is not.
        {"a APPEND {5}\r\nINBOX {3}\r\nabc\r\n", true, 3, false, 5, 1},
        {"a LOGIN {3}\r\nbob x\r\n", false, 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        BufferInput in{c.data};
        ImapCommand command;
        ASSERT_EQ(ReadImapCommand(in.Input(), command, Limit, nullptr, streams), ImapReadResult::Ok)
            << c.data;
        EXPECT_EQ(command.streamed, c.streamed) << c.data;
        EXPECT_EQ(command.streamedSize, c.size) << c.data;
        EXPECT_EQ(command.streamedNonSync, c.nonSync) << c.data;
        EXPECT_EQ(in.data.size() - in.pos, c.remaining) << c.data;
        EXPECT_EQ(in.continuations, c.continuations) << c.data;
        std::string first;
        EXPECT_TRUE(CImapArgs(command.args).ReadAString(first));
        EXPECT_EQ(first, c.streamed ? "INBOX" : "bob") << c.data;
    }
}
