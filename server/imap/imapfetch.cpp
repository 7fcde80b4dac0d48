// FETCH: walks the selected folder's index and answers one line per message.
#include <system_error>

#include "common/strutil.h"
#include "server/imap/fetchrequest.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapmime.h"
#include "server/imap/imapsession.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/mailboxstore.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t StreamChunk = 16 * 1024;

bool NeedsText(const FetchRequest& request) {
    return request.rfc822 || request.rfc822Header || request.rfc822Text || request.envelope || request.body ||
           request.bodyStructure || !request.sections.empty();
}

} // namespace

bool CImapSession::OnFetch(const ImapCommand& command, bool uid) {
    CImapArgs args(command.args);
    std::string setText, itemText;
    SequenceSet set;
    FetchRequest request;
    if (m_state != ImapSelected) {
        ReplyError(command);
        return true;
    }
    // An unknown item, a 0 or a malformed set is a client's error: BAD.
    if (!args.ReadAString(setText) || !args.ReadRest(itemText) || !ParseSequenceSet(setText, set) ||
        !ParseFetchItems(itemText, request)) {
        SendResponse(command.tag + " BAD Error in IMAP command received by server.\r\n");
        return true;
    }
    // The reply goes out as it is made, in writes of about StreamChunk
    // bytes (the client reads while the rest is made), its completion with
    // the last.
    std::string out = SyncForCommand(uid);
    if (!uid && !SequenceSetWithin(set, static_cast<std::uint32_t>(m_index.entries.size()))) {
        SendResponse(out + command.tag + " BAD Invalid message set.\r\n");
        return true;
    }

    // Reading a message's content marks it seen; the PEEK forms and
    // RFC822.HEADER do not.
    bool marksSeen = request.rfc822 || request.rfc822Text;
    for (const FetchSection& section : request.sections)
        marksSeen = marksSeen || !section.peek;
    marksSeen = marksSeen && CanChangeFlags();

    // A message removed since the last sync is still answered from the
    // index where that holds all the client asked for (flags, UID, a size
    // and date its name carries): the client learns of it at the next sync
    // that may announce EXPUNGE. One whose text is asked for is left out of
    // the reply: a UID command names only messages that exist, the others
    // say so in the completion.
    bool missing = false;
    auto lost = [&](MessageEntry& entry) {
        entry.gone = true;
        missing = missing || !uid;
    };
    for (size_t i : EntriesInSet(m_index, set, uid)) {
        EndIfStopping();
        MessageEntry& entry = m_index.entries[i];
        const std::uint32_t seq = static_cast<std::uint32_t>(i + 1);
        // Built only where a file is read: most items come from the index.
        auto path = [&] { return m_selected.directory / entry.fileName; };
        if (entry.gone && (NeedsText(request) || (request.size && entry.size < 0) ||
                           (request.internalDate && !NameTime(entry.fileName)))) {
            lost(entry);
            continue;
        }
        if (NeedsText(request) && m_cacheUid != entry.uid) {
            std::optional<std::string> read = ReadClientMessage(path());
            if (!read && FollowEntry(entry))
                read = ReadClientMessage(path());
            if (!read) {
                lost(entry);
                continue;
            }
            m_cacheText = std::move(*read);
            m_cacheStructure.reset();
            m_cacheUid = entry.uid;
        }
        const std::string& text = m_cacheText;
        if (request.size && entry.size < 0)
            entry.size =
                NeedsText(request) ? static_cast<std::int64_t>(text.size()) : ClientMessageSize(path());
        if (request.size && entry.size < 0 && FollowEntry(entry))
            entry.size = ClientMessageSize(path());
        if (request.size && entry.size < 0) {
            lost(entry);
            continue;
        }
        const bool needsStructure = request.body || request.bodyStructure;
        bool needsParts = needsStructure;
        for (const FetchSection& section : request.sections)
            needsParts = needsParts || section.kind == FetchSection::Part || !section.partSpec.empty();
        if (needsParts && !m_cacheStructure)
            m_cacheStructure = std::make_unique<ImapMimePart>(ParseMimeStructure(text));
        const size_t headerLength = NeedsText(request) ? HeaderLength(text) : 0;

        bool flagsChanged = false;
        if (marksSeen && !(entry.flags & FlagSeen))
            flagsChanged = ChangeEntryFlags(entry, [](std::uint32_t& flags, std::string& name) {
                RemoveFlagLetter(name, 'U');
                AddFlagLetter(name, 'S');
                flags = (flags & ~static_cast<std::uint32_t>(FlagRecent)) | FlagSeen;
            });
        if (request.rfc822 || request.rfc822Text || !request.sections.empty())
            CountMessage();

        // The line is written straight into the reply: most replies are
        // many short lines.
        out += "* ";
        AppendDecimal(out, seq);
        out += " FETCH (";
        const size_t itemsStart = out.size();
        auto add = [&](std::string_view item) {
            if (out.size() > itemsStart)
                out += ' ';
            out += item;
        };
        if (uid || request.uid) {
            add("UID ");
            AppendDecimal(out, entry.uid);
        }
        if (request.flags || flagsChanged) {
            add("FLAGS (");
            AppendFlagNames(out, entry.flags);
            out += ')';
            FlagsReported(entry.uid);
        }
        if (request.size) {
            add("RFC822.SIZE ");
            AppendDecimal(out, entry.size < 0 ? 0 : entry.size);
        }
        if (request.internalDate)
            add("INTERNALDATE \"" + FormatInternalDate(MessageTime(path())) + "\"");
        for (const FetchSection& section : request.sections) {
            std::string data;
            switch (section.kind) {
            case FetchSection::Whole:
                data = text;
                break;
            case FetchSection::Text:
                data = text.substr(headerLength);
                break;
            case FetchSection::Header:
                data = text.substr(0, headerLength);
                break;
            case FetchSection::Fields:
            case FetchSection::FieldsNot: {
                // Of a part: the header of the message it carries, if it is one.
                const std::string partHeader =
                    section.partSpec.empty()
                        ? std::string()
                        : GetPartSection(text, *m_cacheStructure, section.partSpec + ".header");
                if (section.partSpec.empty() || !partHeader.empty())
                    data = SelectHeaderFields(section.partSpec.empty()
                                                  ? std::string_view(text).substr(0, headerLength)
                                                  : std::string_view(partHeader),
                                              section.headerFields, section.kind == FetchSection::FieldsNot);
                break;
            }
            case FetchSection::Part:
                data = GetPartSection(text, *m_cacheStructure, section.partSpec);
                break;
            }
            add(section.replyName + " " + ImapLiteral(ApplyPartialRange(data, section)));
        }
        if (request.envelope)
            add("ENVELOPE " +
                BuildEnvelope(ParseHeaderFields(std::string_view(text).substr(0, headerLength))));
        if (request.body)
            add("BODY " + BuildBodyStructure(text, *m_cacheStructure, false));
        if (request.bodyStructure)
            add("BODYSTRUCTURE " + BuildBodyStructure(text, *m_cacheStructure, true));
        if (request.rfc822)
            add("RFC822 " + ImapLiteral(text));
        if (request.rfc822Header)
            add("RFC822.HEADER " + ImapLiteral(std::string_view(text).substr(0, headerLength)));
        if (request.rfc822Text)
            add("RFC822.Text " + ImapLiteral(std::string_view(text).substr(headerLength)));

        out += ")\r\n";
        if (out.size() >= StreamChunk) {
            SendResponse(out);
            out.clear();
        }
    }
    SendResponse(out + command.tag +
                 (missing ? " NO [EXPUNGEISSUED] Some of the requested messages no longer exist.\r\n"
                          : " OK FETCH completed.\r\n"));
    return true;
}
