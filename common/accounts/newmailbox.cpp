#include "common/accounts/newmailbox.h"

void CopyDomainDefaults(const DomainRecord& domain, UserRecord& user) {
    user.mailtotallimit = domain.maxmailboxmailnum;
    user.publicinfo = domain.publicuserinfo;
    user.netstoretotallimit = domain.netstoretotallimit;
    user.sendcontrol = domain.sendcontrol;
    user.recvcontrol = domain.recvcontrol;
    user.allowalldomain = domain.allowalldomain;
    user.extdomainlist = domain.extdomainlist;
    user.pop3control = domain.pop3control;
    user.imapcontrol = domain.imapcontrol;
    user.webmailcontrol = domain.webmailcontrol;
    user.netstorecontrol = domain.netstorecontrol;
    user.calendarcontrol = domain.calendarcontrol;
    user.notebookcontrol = domain.notebookcontrol;
    user.externalpop3 = domain.externalpop3;
    user.chgpassword = domain.chgpassword;
    user.publiccontact = domain.publiccontact;
    user.expiretime = domain.expiretime;
}
