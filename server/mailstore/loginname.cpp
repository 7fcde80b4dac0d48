#include "server/mailstore/loginname.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/stringexception.h"
#include "common/tcpsocket.h"

std::string CompleteLoginName(const CTcpSocket& connection, std::string name) {
    std::replace(name.begin(), name.end(), '#', '@');
    if (name.find('@') != std::string::npos)
        return name;
    sockaddr_in local{};
    std::string localAddress;
    try {
        connection.GetSockName(local);
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            localAddress = text;
    } catch (const CStringException&) {
    }
    std::vector<DomainRecord> domains;
    if (localAddress.empty() || !CDomainConfig().GetAllDomains(domains))
        return name;
    std::string hostName;
    bool hostLooked = false;
    for (const DomainRecord& domain : domains) {
        bool match = !domain.directlyvisitip.empty() && domain.directlyvisitip == localAddress;
        if (!match && !domain.directlyvisiturl.empty()) {
            if (!hostLooked) {
                hostLooked = true;
                try {
                    hostName = CTcpSocket::GetHostByAddr(local);
                } catch (const CStringException&) {
                }
            }
            match = domain.directlyvisiturl == hostName;
        }
        if (match)
            return name + "@" + domain.domain;
    }
    return name;
}

MailboxAtLogin PrepareMailboxAtLogin(const std::optional<std::filesystem::path>& folder,
                                     const std::string& name, std::string& why) {
    why.clear();
    std::error_code error;
    if (folder && (MailboxFolderExists(*folder, "INBOX") || CreateMailboxFolders(*folder, true, &error)))
        return MailboxAtLogin::Ready;
    // No room for the folders is the disk's state, not the mailbox's.
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT) {
        why = "the mailbox folder cannot be made, the disk is full (" + error.message() +
              "). Directory: " + folder->string();
        return MailboxAtLogin::NoRoom;
    }
    why = "this user has a defective Maildir. Directory: " + (folder ? folder->string() : name);
    return MailboxAtLogin::Defective;
}
