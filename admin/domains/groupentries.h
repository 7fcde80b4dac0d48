#pragma once

// The address lists of a mail group (members, senders, managers) as the group pages hold
// them: one UserItem per address, an account's own record where the address is an account
// of the server, else only its name and domain. An empty domain stands for the primary domain.

#include <QChar>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "admin/client/adminrecords.h"

using GroupEntries = std::vector<UserItem>;

// Same names, and same domains or one domain empty while the other is the primary domain.
// Domains compare without regard to case.
bool SameAddress(const std::string& name1, const std::string& domain1, const std::string& name2,
                 const std::string& domain2, const std::string& primary);
// The first entry with that address, or -1.
int FindEntry(const GroupEntries& entries, const std::string& name, const std::string& domain,
              const std::string& primary);

// The stored ";"-joined list into entries, each matched against the server's accounts.
// Every piece counts, an empty one too, so the text is written back as it was read.
GroupEntries ReadAddressList(const std::string& text, const std::vector<UserItem>& accounts,
                             const std::string& primary);
// Entries joined with ";": the name alone for the primary domain, else name "@" domain.
std::string WriteAddressList(const GroupEntries& entries, const std::string& primary);

// A typed or imported address as an entry: cut at the first "@", name and domain each cut to
// the 64 characters an entry holds.
UserItem EntryOfAddress(const QString& address);

// The member file: one "name@domain" line per entry (CR LF), the primary domain for an empty
// one; a value holding a separator or line break is quoted (RFC 4180).
QString MemberFileText(const GroupEntries& entries, const std::string& primary);
// The addresses of an import file's text: empty lines and lines that begin with the comment
// character are passed over; the last field of every other line is its address.
QStringList MemberFileAddresses(const QString& text, QChar comment, QChar separator);
