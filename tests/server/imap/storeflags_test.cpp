// STORE's changes to a message's marks and flag letters.
#include "server/imap/storeflags.h"

#include <gtest/gtest.h>

#include "server/imap/folderindex.h"

TEST(StoreFlags, ParsesSystemFlagsAndIgnoresTheRest) {
    struct Case {
        const char* value;
        bool ok;
        std::uint32_t flags;
    } cases[] = {
        {"(\\Seen \\Deleted)", true, FlagSeen | FlagDeleted},
        {"\\FLAGGED", true, FlagFlagged},
        {"()", true, 0},
        {"($Label1 \\Recent \\Draft)", true, FlagDraft},
        {"(\\Seenx)", true, 0},
        {"(\\Seen", false, 0},
        {"((\\Seen))", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t flags = 99;
        EXPECT_EQ(ParseStoreFlags(c.value, flags), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(flags, c.flags) << c.value;
        }
    }
}

TEST(StoreFlags, ChangesMarksAndLetters) {
    struct Case {
        StoreMode mode;
        std::uint32_t given;
        std::uint32_t flagsBefore;
        const char* nameBefore;
        std::uint32_t flagsAfter;
        const char* nameAfter;
    } cases[] = {
        // A new message that is read is no longer new.
        {StoreMode::Add, FlagSeen, FlagRecent, "b,S=10.5", FlagSeen, "b,S=10.5.S"},
        {StoreMode::Add, FlagFlagged | FlagSeen, FlagRecent, "b,S=10.5.U", FlagFlagged | FlagSeen,
         "b,S=10.5.FS"},
        // Unread again: U comes back.
        {StoreMode::Remove, FlagSeen, FlagSeen, "b,S=10.5.S", 0, "b,S=10.5.U"},
        {StoreMode::Remove, FlagSeen, 0, "b,S=10.5.U", 0, "b,S=10.5.U"},
        // Removing the only letter leaves U: the message must not turn new.
        {StoreMode::Remove, FlagFlagged, FlagFlagged, "b,S=10.5.F", 0, "b,S=10.5.U"},
        {StoreMode::Remove, FlagFlagged, FlagRecent, "b,S=10.5", FlagRecent, "b,S=10.5"},
        // FLAGS replaces: letters not named go, the named ones are added in order.
        {StoreMode::Replace, FlagFlagged, FlagAnswered | FlagSeen, "b,S=10.5.RS", FlagFlagged, "b,S=10.5.UF"},
        {StoreMode::Replace, 0, FlagAnswered | FlagSeen | FlagDeleted, "b,S=10.5.RSD", 0, "b,S=10.5.U"},
        {StoreMode::Replace, FlagAnswered | FlagDeleted, FlagSeen | FlagFlagged, "b,S=10.5.FS",
         FlagAnswered | FlagDeleted, "b,S=10.5.UDR"},
        {StoreMode::Add, 0, FlagSeen, "b,S=10.5.S", FlagSeen, "b,S=10.5.S"},
    };
    for (const Case& c : cases) {
        std::uint32_t flags = c.flagsBefore;
        std::string name = c.nameBefore;
        ApplyStoreFlags(c.mode, c.given, flags, name);
        EXPECT_EQ(name, c.nameAfter) << c.nameBefore << " mode " << static_cast<int>(c.mode);
        EXPECT_EQ(flags, c.flagsAfter) << c.nameBefore << " mode " << static_cast<int>(c.mode);
    }
}
