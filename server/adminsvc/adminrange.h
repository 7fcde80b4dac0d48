// What a domain administrator may touch among the objects that name
// mailboxes instead of a domain: public mailboxes (module 130) and the mail
// monitoring and signing rules (118.11, 118.12). An object is his when every
// mailbox it names lies in his range; a wildcard may stand for mailboxes,
// never for domains.
#pragma once

#include <string>
#include <string_view>

#include "server/adminsvc/admindispatch.h"

// An address, "@domain" or a mailbox of the primary domain (no "@").
bool IsAddressInRange(std::string_view entry, const AdminIdentity& admin);
// Every entry of the ";"-separated list (an empty list passes).
bool IsAddressListInRange(std::string_view list, const AdminIdentity& admin);

// Public mailboxes.
bool MayAddPublicMailbox(CXmlDoc& request, const AdminIdentity& admin);
bool MayModifyPublicMailbox(CXmlDoc& request, const AdminIdentity& admin);
bool MayDeletePublicMailboxes(CXmlDoc& request, const AdminIdentity& admin);
void FilterPublicMailboxes(CXmlDoc& reply, const AdminIdentity& admin);

// The monitoring (table "stakeout") and signing ("mailsign") rules of monitor.cfg.
struct MailRuleTable {
    const char* table;
    const char* key;
    const char* lists[3]; // the first names the mailboxes the rule watches
};
extern const MailRuleTable MonitorRules;
extern const MailRuleTable SignRules;

AdminRangeCheck MayAddMailRule(const MailRuleTable& rules);
// Get and modify: the stored rule and the request's lists.
AdminRangeCheck MayChangeMailRule(const MailRuleTable& rules);
AdminRangeCheck MayDeleteMailRules(const MailRuleTable& rules);
AdminReplyFilter FilterMailRules(const MailRuleTable& rules);
