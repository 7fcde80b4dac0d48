#pragma once

// The records the typed commands fill and send. Texts are UTF-8; numbers are
// 64-bit and unsigned, as the server keeps its sizes, quotas and times.

#include <cstdint>
#include <string>

struct DomainItem {
    std::string domain;
    uint64_t type = 0;
    std::string description;
    uint64_t pwdencrypt = 0;
    std::string ntauthdomain;
    uint64_t allowforward = 0;
    std::string defaultmailbox;
    uint64_t signaturenum = 0;
    uint64_t externalmailnum = 0;
    uint64_t maxpop3mailsize = 0;
    uint64_t maxpop3mailtotal = 0;
    std::string adminmailbox;
    std::string directlyvisiturl;
    std::string directlyvisitip;
    uint64_t maxmailboxquota = 0;
    uint64_t minmailboxquota = 0;
    uint64_t maxmailboxmailnum = 0;
    uint64_t defaultwarninglimit = 0;
    uint64_t allowregister = 0;
    uint64_t adminconfirm = 0;
    uint64_t sendnotifymail = 0;
    uint64_t mailboxstorage = 0;
    uint64_t mailboxtotal = 0;
    uint64_t usedmailboxstorage = 0;
    uint64_t usedmailboxtotal = 0;
    uint64_t publicuserinfo = 0;
    uint64_t pubuserinfobyself = 0;
    uint64_t pubuserinfoaccess = 0;
    uint64_t addressnum = 0;
    uint64_t everyonegroup = 0;
    uint64_t mailfilternum = 0;
    uint64_t sendcontrol = 0;
    uint64_t recvcontrol = 0;
    uint64_t allowalldomain = 0;
    std::string extdomainlist;
    uint64_t pop3control = 0;
    uint64_t imapcontrol = 0;
    uint64_t webmailcontrol = 0;
    uint64_t netstorecontrol = 0;
    uint64_t calendarcontrol = 0;
    uint64_t notebookcontrol = 0;
    uint64_t chgpassword = 0;
    uint64_t externalpop3 = 0;
    uint64_t publiccontact = 0;
    uint64_t modifyuserinfo = 0;
    uint64_t autoforward = 0;
    uint64_t autoreply = 0;
    uint64_t smsnotify = 0;
    uint64_t sendsms = 0;
    uint64_t expiretime = 0;
    uint64_t netstorequota = 0;
    uint64_t netstoretotallimit = 0;
    uint64_t netstorestorage = 0;
    uint64_t usednetstorestorage = 0;
};

struct DomainAliasItem {
    std::string aliasdomain;
    std::string realdomain;
};

struct GroupSummary {
    std::string name;
    std::string domain;
    std::string description;
};

struct GroupItem {
    std::string name;
    std::string domain;
    std::string description;
    std::string memberlist; // ";"-separated, carried unchanged
    uint64_t sendmailright = 0;
    std::string sendmailmember;
    std::string managerlist;
    uint64_t visibleright = 0;
    uint64_t sendervisible = 0;
};

struct UserItem {
    std::string name;
    std::string domain;
    // As listed: the server's placeholder for the stored secret. A modify sends the password
    // only when the caller put a new one here.
    std::string password;
    uint64_t pwdencrypt = 0; // 0 {md5}, 1 {sha1}, 2 {plain}, 3 {crypt}
    std::string fullname;
    std::string description;
    uint64_t authtype = 0;
    uint64_t accountstatus = 0;
    uint64_t remotecontrol = 0;
    uint64_t sendcontrol = 0;
    uint64_t recvcontrol = 0;
    uint64_t allowalldomain = 0;
    std::string extdomainlist;
    uint64_t mailquota = 0;
    uint64_t warninglimit = 0;
    uint64_t mailtotallimit = 0;
    uint64_t autoreplystatus = 0;
    std::string forwardaddr;
    uint64_t savecopy = 0;
    uint64_t lastvisittime = 0;
    uint64_t publicinfo = 0;
    std::string homeaddress;
    std::string homephone;
    std::string mobile;
    std::string organizationunit;
    std::string jobtitle;
    std::string office;
    std::string officephone;
    uint64_t mailnotifystatus = 0;
    uint64_t sendmaxmsgsize = 0;
    uint64_t usedmailquota = 0;
    uint64_t usedmailtotallimit = 0;
    uint64_t pop3control = 0;
    uint64_t imapcontrol = 0;
    uint64_t webmailcontrol = 0;
    uint64_t netstorecontrol = 0;
    uint64_t calendarcontrol = 0;
    uint64_t notebookcontrol = 0;
    uint64_t chgpassword = 0;
    uint64_t externalpop3 = 0;
    uint64_t publiccontact = 0;
    uint64_t modifyuserinfo = 0;
    uint64_t autoforward = 0;
    uint64_t autoreply = 0;
    uint64_t smsnotify = 0;
    uint64_t sendsms = 0;
    uint64_t createtime = 0;
    uint64_t expiretime = 0;
    std::string pwdquestion;
    std::string pwdanswer; // as the password: sent on a modify only when changed
    uint64_t netstorequota = 0;
    uint64_t netstoretotallimit = 0;
    uint64_t usednetstorequota = 0;
    uint64_t usednetstoretotallimit = 0;
    uint64_t spamassassin = 0;
};

struct UserAliasItem {
    std::string aliasname;
    std::string domain;
    std::string realmailbox;
    std::string description;
};

struct QueueItem {
    std::string mailid;
    uint64_t createtime = 0;
    uint64_t retrytime = 0;
    uint64_t mailsize = 0;
    std::string mailfrom;
    std::string rcptto;
    uint64_t flag = 0;
};

struct VexoQueueItem {
    std::string vexoid;
    uint64_t createtime = 0;
    uint64_t retrytime = 0;
    std::string sender;
    std::string sendto;
    uint64_t flag = 0;
};
