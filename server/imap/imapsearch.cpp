// SEARCH: the selected folder's messages that match a tree of keys.
#include <system_error>

#include "common/strutil.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapmime.h"
#include "server/imap/imapsession.h"
#include "server/imap/searchprejudge.h"
#include "server/imap/searchquery.h"

namespace fs = std::filesystem;

namespace {

std::int64_t LocalDay(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

} // namespace

bool CImapSession::OnSearch(const ImapCommand& command, bool uid) {
    SearchNode root;
    bool badCharset = false;
    if (m_state != ImapSelected) {
        ReplyError(command);
        return true;
    }
    if (!ParseSearchKeys(command.args, root, &badCharset)) {
        SendResponse(command.tag + (badCharset ? " NO [BADCHARSET] Unknown character set.\r\n"
                                               : " BAD Error in IMAP command received by server.\r\n"));
        return true;
    }
    const SearchNeeds needs = NeedsOf(root);
    std::string out = SyncForCommand(uid);
    std::string numbers;
    SearchMessage message;
    message.largestSeq = static_cast<std::uint32_t>(m_index.entries.size());
    message.largestUid = m_index.entries.empty() ? 0 : static_cast<std::uint32_t>(m_index.entries.back().uid);
    for (size_t i = 0; i < m_index.entries.size(); ++i) {
        EndIfStopping();
        MessageEntry& entry = m_index.entries[i];
        message.seq = static_cast<std::uint32_t>(i + 1);
        message.uid = static_cast<std::uint32_t>(entry.uid);
        message.flags = entry.flags;
        // Messages the set and flag keys rule out are not read, not even looked for.
        if (PrejudgeSearch(root, message) == SearchVerdict::No)
            continue;
        std::error_code ec;
        if (entry.gone ||
            (!fs::is_regular_file(m_selected.directory / entry.fileName, ec) && !FollowEntry(entry)))
            continue;
        const fs::path path = m_selected.directory / entry.fileName;
        message.flags = entry.flags; // another session's letters, when followed
        if (needs.size) {
            if (entry.size < 0)
                entry.size = ClientMessageSize(path);
            message.size = entry.size;
        }
        if (needs.internalDate)
            message.internalDay = LocalDay(MessageTime(path));
        // Each file is read once, and no further than the keys need. Texts
        // are compared decoded: encoded words, quoted-printable and base64
        // text parts, character sets.
        std::string text = needs.body     ? ReadClientMessage(path).value_or("")
                           : needs.header ? ReadClientHeader(path)
                                          : "";
        const size_t headerLength = HeaderLength(text);
        message.fields = needs.header ? ParseHeaderFields(std::string_view(text).substr(0, headerLength))
                                      : std::vector<HeaderField>();
        for (HeaderField& field : message.fields)
            field.value = FoldSearchText(DecodeHeaderWords(field.value));
        message.text.clear();
        message.bodyStart = 0;
        if (needs.body) {
            message.text = FoldSearchText(DecodeHeaderWords(std::string_view(text).substr(0, headerLength)));
            message.bodyStart = message.text.size();
            message.text += FoldSearchText(SearchableBody(text, ParseMimeStructure(text)));
        }
        if (MatchesSearch(root, message))
            numbers += " " + std::to_string(uid ? message.uid : message.seq);
    }
    SendResponse(out + "* SEARCH" + numbers + "\r\n" + command.tag + " OK Search completed.\r\n");
    return true;
}
