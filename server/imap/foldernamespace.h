// The folders one IMAP login sees: its own folders below its mailbox folder,
// and the public mailboxes shared with it ("@name") below the public root,
// each with the login's right on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/accounts/pubmbox.h"

// Rights on a folder: a smaller number is the stronger right.
enum FolderRight : int { RightFull = 0, RightWrite = 1, RightRead = 2, RightNone = -1 };

struct ImapFolder {
    bool isPublic = false;
    std::string name;    // wire form, "/" between components, spelled as on disk where it exists
    std::string section; // its mailbox.dat section: components joined by "\"
    std::filesystem::path directory;
    std::filesystem::path datPath;   // the mailbox.dat holding its UID counters
    std::filesystem::path usagePath; // the quota usage file its messages count in
    int right = RightFull;
};

class CFolderNamespace {
  public:
    // mailboxFolder: the account's folder as stored; address: name@domain of
    // the account, which the public mailbox lists name.
    void SetAccount(const std::filesystem::path& mailboxFolder, const std::string& address,
                    const std::filesystem::path& publicRoot);
    // Reads which public mailboxes the account may see, and forgets the
    // subscriptions to those it no longer may.
    void RefreshPublicFolders();

    // The folder a client's name stands for; nullopt for a name that is
    // empty, has an empty, "." or ".." component, a control character or a
    // "\" inside a component, or would lie outside the account's tree.
    // Existing components are matched without regard to case.
    std::optional<ImapFolder> Resolve(std::string_view wireName) const;
    static bool Exists(const ImapFolder& folder);

    const std::filesystem::path& MailboxFolder() const { return m_mailboxFolder; }
    std::filesystem::path MailboxDatPath() const { return m_mailboxFolder / "mailbox.dat"; }
    const std::vector<PublicMailboxAccess>& PublicFolders() const { return m_public; }
    // "@name" of a public mailbox as the client sees it.
    static std::string PublicWireName(const PublicMailboxAccess& access);
    // The public mailbox's directory; nullopt for an unsafe name.
    std::optional<std::filesystem::path> PublicDirectory(const PublicMailboxAccess& access) const;

  private:
    std::filesystem::path m_mailboxFolder;
    std::filesystem::path m_publicRoot;
    std::string m_address;
    std::vector<PublicMailboxAccess> m_public;
};

// Splits a wire name at "/" after trimming blanks; false when a component is
// empty, ".", "..", holds a control character or a "\", or begins with ".".
bool SplitFolderName(std::string_view wireName, std::vector<std::string>& components);
// Whether path lies strictly below root (both made absolute and normal).
bool IsStrictlyBelow(const std::filesystem::path& path, const std::filesystem::path& root);

// The folders below a mailbox folder in the order LIST shows them (each
// level with INBOX last, then the levels below), in wire form.
std::vector<std::string> ListOwnFolders(const std::filesystem::path& mailboxFolder);
