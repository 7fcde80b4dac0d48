#include "server/imap/storeflags.h"

#include "common/strutil.h"
#include "server/imap/folderindex.h"
#include "server/mailstore/mailboxstore.h"

namespace {

struct FlagLetter {
    std::uint32_t flag;
    char letter;
    const char* name;
};

// In the order the letters are added.
constexpr FlagLetter FlagLetters[] = {{FlagFlagged, 'F', "\\flagged"},
                                      {FlagDeleted, 'D', "\\deleted"},
                                      {FlagAnswered, 'R', "\\answered"},
                                      {FlagSeen, 'S', "\\seen"},
                                      {FlagDraft, 'T', "\\draft"}};

std::string Letters(const std::string& name) {
    std::int64_t size = 0;
    std::int32_t uid = 0;
    return ParseMessageFileName(name, size, uid);
}

} // namespace

bool ParseStoreFlags(std::string_view value, std::uint32_t& flags) {
    flags = 0;
    std::string text(value);
    TrimString(text, TrimBoth, " ");
    if (!text.empty() && text.front() == '(') {
        if (text.back() != ')')
            return false;
        text = text.substr(1, text.size() - 2);
    }
    for (const std::string& word : SplitString(text, " ", true)) {
        const std::string lower = ToLower(word);
        for (const FlagLetter& entry : FlagLetters)
            if (lower == entry.name)
                flags |= entry.flag;
        if (lower.find_first_of("()\"") != std::string::npos)
            return false;
    }
    return true;
}

void ApplyStoreFlags(StoreMode mode, std::uint32_t given, std::uint32_t& flags, std::string& fileName) {
    const bool hadLetters = !Letters(fileName).empty();
    auto add = [&](const FlagLetter& entry) {
        AddFlagLetter(fileName, entry.letter);
        if (entry.flag == FlagSeen) {
            RemoveFlagLetter(fileName, 'U');
            flags &= ~static_cast<std::uint32_t>(FlagRecent);
        }
        flags |= entry.flag;
    };
    auto remove = [&](const FlagLetter& entry) {
        if (entry.flag == FlagSeen && (flags & FlagSeen)) {
            RemoveFlagLetter(fileName, 'S');
            AddFlagLetter(fileName, 'U');
        } else if (entry.flag != FlagSeen) {
            RemoveFlagLetter(fileName, entry.letter);
        }
        flags &= ~entry.flag;
    };
    for (const FlagLetter& entry : FlagLetters) {
        const bool named = (given & entry.flag) != 0;
        if ((mode == StoreMode::Remove && named) || (mode == StoreMode::Replace && !named))
            remove(entry);
    }
    if (mode != StoreMode::Remove)
        for (const FlagLetter& entry : FlagLetters)
            if (given & entry.flag)
                add(entry);
    if (hadLetters && Letters(fileName).empty())
        AddFlagLetter(fileName, 'U');
}
