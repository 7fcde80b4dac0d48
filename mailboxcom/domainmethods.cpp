// Domain and domain alias methods: domain.cfg only; an empty domain name is
// refused here, never taken for the primary domain.
#include "mailboxcom/maildbinterface.h"

#include "common/accounts/domainconfig.h"
#include "common/accounts/recordfields.h"
#include "common/configfile.h"
#include "common/strutil.h"

using recordfields::Cut;
using recordfields::EqualsNoCase;
using recordfields::ParseNumber;

namespace {

bool IsDomainArgument(const std::string& domain) {
    return !domain.empty() && IsValidDomainName(domain);
}

// Reads the domain, lets `change` set its fields and writes it back under
// the file's lock: 0 saved, 2 no such domain, 3 not saved.
template <class Change> int ChangeDomain(const std::string& domain, Change change) {
    CConfigEdit lock(CDomainConfig::FilePath());
    CDomainConfig domains;
    domains.Load(true);
    DomainRecord rec;
    if (!domains.GetDomain(domain, rec))
        return 2;
    change(rec);
    return domains.ModifyDomain(rec, false) ? 0 : 3;
}

int Inverted(int value) {
    return value == 0 ? 1 : 0;
}

} // namespace

int CMailDBInterface::AddDomain(const std::string& domain) {
    if (!IsDomainArgument(domain))
        return 1;
    DomainRecord rec;
    rec.domain = Cut(domain, 64);
    return CDomainConfig().AddDomain(rec) ? 0 : 2;
}

int CMailDBInterface::DeleteDomain(const std::string& domain) {
    if (!IsDomainArgument(domain))
        return 1;
    CDomainConfig domains;
    if (!domains.IsDomainEmpty(domain))
        return 2;
    return domains.DeleteDomain(domain) ? 0 : 3;
}

int CMailDBInterface::ModifyDomainStorage(const std::string& domain, std::int64_t mailboxStorage,
                                          int mailboxTotal, std::int64_t netStoreStorage,
                                          std::int64_t minMailboxQuota) {
    if (!IsDomainArgument(domain) || mailboxStorage < 0 || mailboxTotal < 0 || netStoreStorage < 0 ||
        minMailboxQuota < 0)
        return 1;
    return ChangeDomain(domain, [&](DomainRecord& rec) {
        rec.mailboxstorage = mailboxStorage;
        rec.mailboxtotal = mailboxTotal;
        rec.netstorestorage = netStoreStorage;
        rec.minmailboxquota = minMailboxQuota != 0 ? minMailboxQuota : (mailboxStorage != 0 ? 3145728 : 0);
    });
}

int CMailDBInterface::ModifyDomainRight(const std::string& domain, std::int64_t expireTime, int pop3,
                                        int imap, int webmail, int netStore, int calendar, int notebook,
                                        int externalPop3) {
    if (!IsDomainArgument(domain))
        return 1;
    return ChangeDomain(domain, [&](DomainRecord& rec) {
        rec.expiretime = expireTime;
        rec.pop3control = pop3;
        rec.imapcontrol = imap;
        rec.webmailcontrol = webmail;
        rec.netstorecontrol = Inverted(netStore);
        rec.calendarcontrol = Inverted(calendar);
        rec.notebookcontrol = Inverted(notebook);
        rec.externalpop3 = externalPop3;
    });
}

int CMailDBInterface::ModifyDomainLimit(const std::string& domain, int signatureNum, int addressNum,
                                        int mailFilterNum, int externalMailNum, std::int64_t maxPop3MailSize,
                                        int maxPop3MailTotal) {
    if (!IsDomainArgument(domain))
        return 1;
    return ChangeDomain(domain, [&](DomainRecord& rec) {
        rec.signaturenum = signatureNum;
        rec.addressnum = addressNum;
        rec.mailfilternum = mailFilterNum;
        rec.externalmailnum = externalMailNum;
        rec.maxpop3mailsize = maxPop3MailSize;
        rec.maxpop3mailtotal = maxPop3MailTotal;
    });
}

int CMailDBInterface::ModifyDomainSendRecv(const std::string& domain, int sendControl, int recvControl,
                                           int allDomain) {
    if (!IsDomainArgument(domain))
        return 1;
    return ChangeDomain(domain, [&](DomainRecord& rec) {
        rec.sendcontrol = sendControl;
        rec.recvcontrol = recvControl;
        rec.allowalldomain = allDomain;
    });
}

int CMailDBInterface::AddDomainAlias(const std::string& alias, const std::string& realDomain) {
    if (!IsDomainArgument(alias) || !IsDomainArgument(realDomain))
        return 1;
    DomainAliasRecord rec{Cut(alias, 64), Cut(realDomain, 64)};
    return CDomainConfig().AddDomainAlias(rec) ? 0 : 2;
}

int CMailDBInterface::DeleteDomainAlias(const std::string& alias) {
    if (!IsDomainArgument(alias))
        return 1;
    return CDomainConfig().DeleteDomainAlias(alias, true) ? 0 : 2;
}
