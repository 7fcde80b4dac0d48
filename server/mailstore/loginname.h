// The account a login name stands for, as POP3 and IMAP4 complete it, and
// the mailbox folder their logins open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class CTcpSocket;

// "#" stands for "@"; a bare name belongs to the domain bound to the
// connection's local address (or to its host name), the first such domain.
std::string CompleteLoginName(const CTcpSocket& connection, std::string name);

enum class MailboxAtLogin {
    Ready,
    NoRoom,    // the disk (or the owner's disk quota) is full: the client may try again later
    Defective, // no usable folder: an unsafe name, or it cannot be made for another reason
};
// Makes the mailbox folder with its default subfolders when it has no INBOX.
// When it cannot, why gets the log line, naming the folder (or the login
// name, for a name no folder can have).
MailboxAtLogin PrepareMailboxAtLogin(const std::optional<std::filesystem::path>& folder,
                                     const std::string& name, std::string& why);
