// APPEND: a message literal streamed from the connection into a new message
// file of a folder, in wire form, charged to the folder's quota.
#include <algorithm>
#include <cerrno>

#include "common/accounts/quota.h"
#include "common/stringexception.h"
#include "common/strutil.h"
#include "platform/fileio.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapsession.h"
#include "server/imap/wiremessage.h"
#include "server/mailstore/mailboxstore.h"

namespace {

constexpr size_t ChunkSize = 65536;

struct AppendArguments {
    std::string folder;
    std::string letters; // flag letters of the new file, in the order D F R S T
    std::time_t date = std::time(nullptr);
};

// folder [ "(" flags ")" ] [ date-time ] before the message literal.
bool ParseAppendArguments(const ImapCommand& command, AppendArguments& out) {
    CImapArgs args(command.args);
    std::string rest;
    if (!command.streamed || !args.ReadAString(out.folder) || !args.ReadRest(rest))
        return false;
    TrimString(out.folder, TrimBoth, " ");
    TrimString(rest, TrimBoth, " ");
    std::string flags;
    if (!rest.empty() && rest[0] == '(') {
        size_t close = rest.find(')');
        if (close == std::string::npos)
            return false;
        flags = ToLower(rest.substr(1, close - 1));
        if (flags.find_first_of("(\"") != std::string::npos)
            return false;
        rest.erase(0, close + 1);
        TrimString(rest, TrimLeft, " ");
    }
    // A quoted date-time becomes the message's internal date.
    if (!rest.empty() && (rest.size() < 2 || rest.front() != '"' || rest.find('"', 1) != rest.size() - 1 ||
                          !ParseInternalDate(std::string_view(rest).substr(1, rest.size() - 2), out.date)))
        return false;
    for (const std::string& flag : SplitString(flags, " ", true)) {
        static const std::pair<const char*, char> known[] = {
            {"\\deleted", 'D'}, {"\\flagged", 'F'}, {"\\answered", 'R'}, {"\\seen", 'S'}, {"\\draft", 'T'}};
        for (const auto& [name, letter] : known)
            if (flag == name && out.letters.find(letter) == std::string::npos)
                out.letters += letter;
    }
    std::sort(out.letters.begin(), out.letters.end());
    return !out.folder.empty() && command.streamedSize > 0;
}

} // namespace

bool CImapSession::SkipStreamedLiteral(const ImapCommand& command) {
    if (!command.streamed || !command.streamedNonSync)
        return true; // the client waits for a go-ahead it does not get
    try {
        for (std::uint64_t left = command.streamedSize; left > 0;) {
            size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(left, ChunkSize));
            ReadBytes(chunk);
            left -= chunk;
        }
        std::string rest = ReadRawLine(MaxImapLine);
        return !rest.empty() && rest.back() == '\n';
    } catch (const CStringException&) {
        return false;
    }
}

bool CImapSession::OnAppend(const ImapCommand& command, bool) {
    AppendArguments request;
    bool valid = ParseAppendArguments(command, request);
    std::optional<ImapFolder> folder = valid ? m_folders.Resolve(request.folder) : std::nullopt;
    auto refuse = [&](const std::string& text) {
        SendResponse(command.tag + text);
        return SkipStreamedLiteral(command);
    };
    if (m_state < ImapAuthenticated || !valid)
        return refuse(" NO Error in IMAP command received by server.\r\n");
    // A client creates the folder when told it is missing (Sent, Drafts).
    if (folder && !folder->isPublic && !CFolderNamespace::Exists(*folder))
        return refuse(" NO [TRYCREATE] The folder does not exist.\r\n");
    if (!folder || !CFolderNamespace::Exists(*folder))
        return refuse(" NO Error in IMAP command received by server.\r\n");
    if (folder->right > RightWrite)
        return refuse(" NO You have enough right to append a mail.\r\n");
    const std::int64_t declared = static_cast<std::int64_t>(
        std::min<std::uint64_t>(command.streamedSize, static_cast<std::uint64_t>(INT64_MAX)));
    if (int verdict = CheckFolderQuota(*folder, declared, 1); verdict != 0)
        return refuse(QuotaRefusal(verdict, "Error in Quota."));

    // Whatever write fails first names the cause.
    const std::string failed = "APPEND to " + folder->name + ": ";
    const std::string createError = "Error in Create Message.";
    CWireMessageFile file(folder->directory);
    if (!file.IsOpen())
        return refuse(WriteRefusal(failed + "the message file cannot be made", file.Error(), createError));
    if (!command.streamedNonSync)
        SendResponse("+ Go ahead\r\n");
    // Exactly the literal's octets, then the rest of the command line. A
    // connection that breaks or falls silent in between ends here: the
    // unfinished file goes, nothing is charged, and the rest of the literal
    // is never read as commands.
    bool written = true;
    std::string rest;
    try {
        for (std::uint64_t left = command.streamedSize; left > 0;) {
            size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(left, ChunkSize));
            written = file.Write(ReadBytes(chunk)) && written;
            left -= chunk;
        }
        rest = ReadRawLine(MaxImapLine);
    } catch (const CStringException& e) {
        SendResponse(command.tag + " NO Error Recv :" + e.what() + "\r\n");
        return false;
    }
    if (rest.empty() || rest.back() != '\n') {
        SendResponse("* BYE Command line too long\r\n");
        return false;
    }
    TrimString(rest, TrimBoth, "\r\n ");
    if (!rest.empty()) {
        // More than one message per command is not served.
        SendResponse(command.tag + " NO Error in IMAP command received by server.\r\n");
        std::uint64_t count = 0;
        bool nonSync = false;
        // A second literal sent unasked would be read as commands: end here.
        return !(FindLiteralMarker(rest, count, nonSync) && nonSync);
    }
    if (!written || !file.Finish()) {
        SendResponse(command.tag +
                     WriteRefusal(failed + "the message file cannot be written", file.Error(), createError));
        return true;
    }
    // The quota is charged with what is stored, judged and recorded in one
    // step; given back unless the message is placed.
    const std::int64_t size = static_cast<std::int64_t>(file.Size());
    std::vector<CUsageReservation> usage(1);
    if (int verdict = ReserveFolderQuota(*folder, size, 1, usage.front()); verdict != 0) {
        SendResponse(command.tag + QuotaRefusal(verdict, "Error in Quota."));
        return true;
    }
    std::optional<std::string> stored;
    std::int32_t uid = 0;
    std::string step;
    int error = 0;
    {
        // The UID is taken and the file placed in one locked step: no session
        // sees a higher UID in the folder before this one.
        CMailboxLock lock(folder->datPath);
        errno = 0;
        uid = AllocateUids(lock, folder->datPath, folder->section, 1);
        if (uid <= 0) {
            step = "the folder's UID cannot be recorded";
            error = errno;
        }
        if (uid > 0)
            KeepUsage(usage, [&] {
                stored = file.Commit([&] {
                    std::string name = MakeAppendFileName(static_cast<std::uint64_t>(size), uid,
                                                          request.letters, request.date);
                    // The octets the client sent; the writer adds what POP3 sends.
                    const auto octets = static_cast<std::int64_t>(file.ClientSize());
                    SetServedSizes(name, octets, octets);
                    return name;
                });
                if (!stored) {
                    step = "the message file cannot be put in place";
                    error = file.Error();
                }
                return stored.has_value();
            });
    }
    if (!stored) {
        SendResponse(command.tag + WriteRefusal(failed + step, error, createError));
        return true;
    }
    // The new name and the charged usage are on disk before the OK: a
    // message the client saw accepted survives a crash. Only the message's
    // own sync decides the answer (a NO for a kept message would bring a
    // second copy).
    errno = 0;
    bool durable = SyncMailboxFolder(folder->directory);
    error = errno;
    SyncPath(folder->usagePath, true);
    CountAppend();
    if (!durable) {
        SendResponse(command.tag + WriteRefusal(failed + "the folder cannot be synced", error, createError));
        return true;
    }
    FolderInfo info;
    ReadFolderInfo(folder->datPath, folder->section, info);
    // The session that has the folder selected learns of the new message.
    const bool selected = m_state == ImapSelected && m_selected.isPublic == folder->isPublic &&
                          ToLower(m_selected.section) == ToLower(folder->section);
    SendResponse((selected ? SyncSelected({}) : std::string()) + command.tag + " OK [APPENDUID " +
                 std::to_string(static_cast<std::uint32_t>(info.uidValidity)) + " " + std::to_string(uid) +
                 "] APPEND completed.\r\n");
    return true;
}
