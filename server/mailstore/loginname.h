// The account a login name stands for, as POP3 and IMAP4 complete it.
#pragma once

#include <string>

class CTcpSocket;

// "#" stands for "@"; a bare name belongs to the domain bound to the
// connection's local address (or to its host name), the first such domain.
std::string CompleteLoginName(const CTcpSocket& connection, std::string name);
