#include "server/queue/delivery/mailcommands.h"

#include <cctype>
#include <cstdlib>
#include <functional>

#include "common/accounts/authenticate.h"
#include "common/accounts/domainconfig.h"
#include "common/accounts/mailboxfolders.h"
#include "common/accounts/userauthconfig.h"
#include "common/configfile.h"
#include "common/digests.h"
#include "common/locks.h"
#include "common/loginthrottle.h"
#include "common/mailtext.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "common/xmldoc.h"
#include "server/foundation/logging.h"
#include "server/foundation/serverstate.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/servermail/systemmail.h"

namespace fs = std::filesystem;

const std::vector<std::string> MailCommandFields = {"password", "command", "action",   "content", "username",
                                                    "passwd",   "host",    "port",     "enable",  "savecopy",
                                                    "name",     "address", "newpasswd"};

namespace {

const char* const InvalidPassword = "invalid password, please check it.";
const char* const InvalidAction = "invalid action, please contact postmaster.";
const char* const UserInfoReadError = "Read user information file error, please contract postmaster.";
const char* const UserConfigReadError = "Read user config file error, please contract postmaster.";
const char* const UserConfigWriteError = "Write user config file error, please contract postmaster.";

constexpr int ActionDelete = 0, ActionAdd = 1, ActionModify = 2;

// Five wrong passwords refuse the account's commands unchecked for fifteen
// minutes after the last one: a mailbox's password cannot be guessed by mail.
CLoginThrottle& PasswordThrottle() {
    static CLoginThrottle throttle({0, 5, 0, 900});
    return throttle;
}

std::string Cut(const std::string& text, size_t width) {
    return text.size() > width ? text.substr(0, width) : text;
}

// A decimal field, or the default when empty.
int NumberOr(const std::string& text, int otherwise) {
    return text.empty() ? otherwise : std::atoi(text.c_str());
}

bool FindAccount(const std::string& address, UserRecord& user) {
    return CUserAuthConfig().GetUserByAddress(address, user);
}

// userinfo.dat of the account's own folder, found from the stored record.
std::optional<fs::path> UserInfoPath(const std::string& address) {
    UserRecord user;
    if (!FindAccount(address, user))
        return std::nullopt;
    std::optional<fs::path> folder = MailboxFolderPath(user.name, user.domain);
    if (!folder)
        return std::nullopt;
    return *folder / "userinfo.dat";
}

// The account's domain record; the primary domain for a bare name.
bool FindDomain(const std::string& address, DomainRecord& domain) {
    auto at = address.find('@');
    std::string name = at == std::string::npos ? GetPrimaryDomain() : address.substr(at + 1);
    return CDomainConfig().GetDomain(name, domain);
}

bool WriteUserInfo(const fs::path& path, const std::string& text) {
    return !text.empty() && WriteFileText(path, text, false);
}

// One change of a mailbox's userinfo.dat, made under the file's lock from the
// fresh read to the renamed write, so that no other writer's change is lost.
// fresh gives the text of a file that does not exist yet (false: nothing to
// write); change edits the parsed file positioned on database.
bool ChangeUserInfo(const std::string& address, std::string& reply,
                    const std::function<bool(std::string& text)>& fresh,
                    const std::function<bool(CXmlDoc& doc)>& change) {
    std::optional<fs::path> path = UserInfoPath(address);
    if (!path) {
        reply = UserConfigReadError;
        return false;
    }
    CConfigEdit lock(*path);
    std::error_code error;
    // Commands run before delivery has made the folders of a new mailbox.
    if (!CreateMailboxFolders(path->parent_path(), true))
        return false;
    if (!fs::exists(*path, error)) {
        std::string text;
        return fresh(text) && WriteUserInfo(*path, text);
    }
    CXmlDoc doc;
    doc.SetDoc(ReadFileText(*path));
    doc.ResetPos();
    if (!doc.FindElem("database")) {
        reply = UserInfoReadError;
        return false;
    }
    return change(doc) && WriteUserInfo(*path, doc.GetDoc());
}

// The data of the current element's first child of that tag.
std::string ChildData(CXmlDoc& doc, const char* tag) {
    doc.ResetChildPos();
    return doc.FindChildElem(tag) ? doc.GetChildData() : std::string();
}

void SetChild(CXmlDoc& doc, const char* tag, const std::string& value) {
    doc.ResetChildPos();
    if (doc.FindChildElem(tag))
        doc.SetChildData(value);
    else
        doc.AddChildElem(tag, value);
}

// From database, makes its first child of that name (added when missing)
// the parent, with no current element.
void EnterSection(CXmlDoc& doc, const char* section) {
    doc.ResetChildPos();
    if (!doc.FindChildElem(section))
        doc.AddChildElem(section);
    doc.IntoElem();
    doc.IntoElem();
}

// Edits the items of database/section that match; adds one when none does
// (action add, below the limit). limitReply is the refusal at the limit,
// missingReply the one for delete and modify without a match.
bool EditItems(const std::string& address, int action, const char* section,
               const std::function<bool(CXmlDoc& doc)>& matches,
               const std::function<void(CXmlDoc& doc)>& update,
               const std::function<int(const DomainRecord&)>& limitOf, const char* limitReply,
               const char* missingReply, const std::function<std::string()>& freshText, std::string& reply) {
    auto fresh = [&](std::string& text) {
        if (action == ActionDelete) {
            reply = "invalid action, please contract postmaster.";
            return false;
        }
        text = freshText();
        return true;
    };
    auto change = [&](CXmlDoc& doc) {
        EnterSection(doc, section);
        bool found = false;
        int count = 0;
        while (doc.FindElem("item")) {
            ++count;
            if (!matches(doc))
                continue;
            found = true;
            if (action == ActionDelete) {
                doc.RemoveElem();
                --count;
            } else {
                update(doc);
            }
        }
        if (found)
            return true;
        if (action != ActionAdd) {
            reply = missingReply;
            return false;
        }
        DomainRecord domain;
        if (!FindDomain(address, domain))
            return false;
        int limit = limitOf(domain);
        if (limit != 0 && count >= limit) {
            reply = limitReply;
            return false;
        }
        doc.OutOfElem();
        doc.AddChildElem("item");
        doc.IntoElem();
        update(doc);
        return true;
    };
    return ChangeUserInfo(address, reply, fresh, change);
}

// The password of the command, checked for the mailbox's own address.
bool CheckPassword(const std::string& address, const std::string& password, const char* service,
                   bool& refused) {
    const std::string key = ToLower(address);
    if (!PasswordThrottle().IsRefused(key)) {
        UserRecord user;
        if (AuthenticateAccount(address, password, "", &user, service, false, false) == AuthAccepted) {
            PasswordThrottle().RecordSuccess(key);
            return true;
        }
        PasswordThrottle().RecordFailure(key);
    }
    refused = true;
    return false;
}

std::string HelpText() {
    std::string language = GetServerNames().languageName;
    for (const std::string& name : {language, std::string("english")}) {
        std::optional<fs::path> file = SafeJoin(GetProgramFolder() / "language", name + "-ctrlhelp.ini");
        std::error_code error;
        if (!name.empty() && file && fs::exists(*file, error))
            return ReadFileText(*file);
    }
    return {};
}

bool IsLocalSender(const std::string& sender) {
    auto at = sender.find('@');
    return at == std::string::npos ? !sender.empty() : IsLocalAddress(sender.substr(at + 1));
}

} // namespace

void ParseCommandFields(std::string_view text, const std::vector<std::string>& names,
                        std::map<std::string, std::string>& values) {
    values.clear();
    for (const std::string& name : names)
        values[name];
    std::vector<bool> candidate(names.size(), true);
    size_t position = 0;
    bool inValue = false;
    for (char c : text) {
        if (c == '&') {
            position = 0;
            inValue = false;
            candidate.assign(names.size(), true);
            continue;
        }
        if (c == '=' && !inValue) {
            inValue = true;
            continue;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (position < name.size() && std::tolower(static_cast<unsigned char>(c)) !=
                                              std::tolower(static_cast<unsigned char>(name[position])))
                candidate[i] = false;
            if (inValue && candidate[i] && name.size() <= position)
                values[name] += c;
        }
        ++position;
    }
}

namespace {
// The operations of the commands. Each false result leaves a reply naming the
// fault, or an empty one when the write itself failed. Action 0 delete, 1 add,
// 2 modify.
bool SetAutoReplyContent(const std::string& address, const std::string& text, std::string& reply) {
    const std::string encoded = EncodeBase64Value(text);
    auto fresh = [&](std::string& file) {
        file = "<database>\r\n<autoreply>\r\n<content>" + encoded +
               "</content>\r\n</autoreply>\r\n</database>\r\n";
        return true;
    };
    auto change = [&](CXmlDoc& doc) {
        doc.IntoElem();
        bool any = false;
        while (doc.FindElem("autoreply")) {
            any = true;
            doc.ResetChildPos();
            while (doc.FindChildElem("content"))
                doc.SetChildData(encoded);
        }
        if (!any) {
            doc.OutOfElem();
            doc.AddChildElem("autoreply");
            doc.IntoElem();
            doc.AddChildElem("content", encoded);
        }
        return true;
    };
    return ChangeUserInfo(address, reply, fresh, change);
}

bool SetAutoReplyStatus(const std::string& address, bool on, std::string& reply) {
    UserRecord user;
    if (!FindAccount(address, user)) {
        reply = UserConfigReadError;
        return false;
    }
    if (CUserAuthConfig().ModifyUserFromXml(address, std::string("<item><autoreplystatus>") +
                                                         (on ? "1" : "0") + "</autoreplystatus></item>"))
        return true;
    reply = UserConfigWriteError;
    return false;
}

bool SetForwardAddress(const std::string& address, const std::string& forward, int savecopy,
                       std::string& reply) {
    UserRecord user;
    if (!FindAccount(address, user)) {
        reply = UserConfigReadError;
        return false;
    }
    if (CUserAuthConfig().ModifyUserFromXml(
            address, "<item><forwardaddr>" + CXmlDoc::EncodeEntities(Cut(forward, 512)) +
                         "</forwardaddr><savecopy>" + std::to_string(savecopy) + "</savecopy></item>"))
        return true;
    reply = UserConfigWriteError;
    return false;
}
} // namespace

bool EditSignature(const std::string& address, const std::string& name, const std::string& content,
                   int action, std::string& reply) {
    const std::string encoded = EncodeBase64Value(content);
    return EditItems(
        address, action, "signature", [&](CXmlDoc& doc) { return ChildData(doc, "name") == name; },
        [&](CXmlDoc& doc) {
            SetChild(doc, "name", name);
            SetChild(doc, "content", encoded);
        },
        [](const DomainRecord& d) { return d.signaturenum; },
        "Signature count exceed system limit, you don't add it.",
        "not find this signature name, please check it.",
        [&] {
            // The encoded text right after the tag: a line break before it
            // would keep readers from recognising the encoding.
            return "<database>\r\n<signature>\r\n<item>\r\n<name>" + EscapeXmlValue(name, false) +
                   "</name>\r\n<content>" + encoded +
                   "</content>\r\n</item>\r\n</signature>\r\n</database>\r\n";
        },
        reply);
}

namespace {
bool EditPop3Account(const std::string& address, const MailCommandPop3Account& account, int action,
                     std::string& reply) {
    const std::string password = EncodeBase64Value(account.password);
    auto number = [](int value) { return std::to_string(static_cast<unsigned>(value)); };
    return EditItems(
        address, action, "pop3mail",
        [&](CXmlDoc& doc) {
            return ChildData(doc, "username") == account.username && ChildData(doc, "host") == account.host;
        },
        [&](CXmlDoc& doc) {
            SetChild(doc, "username", account.username);
            SetChild(doc, "password", password);
            SetChild(doc, "host", account.host);
            SetChild(doc, "port", number(account.port));
            SetChild(doc, "enable", number(account.enable));
            SetChild(doc, "savecopy", number(account.savecopy));
        },
        [](const DomainRecord& d) { return d.externalmailnum; },
        "pop3 mail count exceed system limit, you don't add it.",
        "not find this pop3 user name and host, please check it.",
        [&] {
            return "<database>\r\n<pop3mail>\r\n<item>\r\n<username>" +
                   EscapeXmlValue(account.username, false) + "</username>\r\n<password>" + password +
                   "</password>\r\n<host>" + EscapeXmlValue(account.host, false) + "</host>\r\n<port>" +
                   number(account.port) + "</port>\r\n<enable>" + number(account.enable) +
                   "</enable>\r\n<savecopy>" + number(account.savecopy) +
                   "</savecopy>\r\n</item>\r\n</pop3mail>\r\n</database>\r\n";
        },
        reply);
}

bool ChangeMailboxPassword(const std::string& address, const std::string& password, std::string& reply) {
    if (password.size() >= 65) {
        reply = "Password length exceed limit, you check it.";
        return false;
    }
    UserRecord user;
    if (!FindAccount(address, user)) {
        reply = "Read user information error, you check it.";
        return false;
    }
    if (user.authtype != 0) {
        reply = "NT domain authenticate and don't change password, you check it.";
        return false;
    }
    return CUserAuthConfig().ModifyUserFromXml(
        address, "<item><password>" + CXmlDoc::EncodeEntities(password) + "</password></item>");
}
} // namespace

int ProcessMailCommand(const std::string& address, const fs::path& header, const fs::path&,
                       std::string& reply, bool* refusedPassword) {
    bool refused = false;
    if (refusedPassword)
        *refusedPassword = false;
    std::string text = ReadFileText(header);
    if (text.empty())
        return 0;
    std::map<std::string, std::string> headerValues;
    std::map<std::string, bool> found;
    ExtractHeaderFields(text, {"subject"}, headerValues, found);
    std::string subject = DecodeHeaderText(headerValues["subject"]);
    StripChars(subject, "\t\r\n");
    TrimString(subject, TrimBoth, " ");

    std::map<std::string, std::string> f;
    ParseCommandFields(subject, MailCommandFields, f);
    reply.clear();
    const std::string command = ToLower(f["command"]);
    const std::string action = ToLower(f["action"]);
    bool ok = false;
    auto passwordOk = [&](const char* service) {
        if (CheckPassword(address, f["password"], service, refused))
            return true;
        reply = InvalidPassword;
        if (refusedPassword)
            *refusedPassword = refused;
        return false;
    };

    if (command == "autoreply") {
        if (!passwordOk(nullptr))
            return -1;
        std::string ignored;
        if (action == "active") {
            if ((ok = SetAutoReplyStatus(address, true, reply)))
                reply = "auto reply has been active";
        } else if (action == "disable") {
            if ((ok = SetAutoReplyStatus(address, false, reply)))
                reply = "auto reply has been disable";
        } else if (action == "setup") {
            if ((ok = SetAutoReplyContent(address, f["content"], reply)))
                reply = SetAutoReplyStatus(address, true, ignored)
                            ? "auto reply content setup success, and active it."
                            : "auto reply content setup success, but active it failure";
        } else {
            reply = InvalidAction;
        }
    } else if (command == "pop3mail") {
        if (!passwordOk("externalpop3"))
            return -1;
        if (f["username"].empty() || f["host"].empty()) {
            reply = "invalid user name or host name of pop3 mail, please check it.";
            return -1;
        }
        MailCommandPop3Account account;
        account.username = Cut(f["username"], 64);
        account.password = Cut(f["passwd"], 64);
        account.host = Cut(f["host"], 64);
        account.port = NumberOr(f["port"], 110);
        account.enable = NumberOr(f["enable"], 1);
        account.savecopy = NumberOr(f["savecopy"], 0);
        static const std::map<std::string, std::pair<int, const char*>> actions = {
            {"delete", {ActionDelete, "pop3 mail delete success\r\n"}},
            {"add", {ActionAdd, "pop3 mail add success\r\n"}},
            {"modify", {ActionModify, "pop3 mail modify success\r\n"}}};
        auto it = actions.find(action);
        if (it == actions.end())
            reply = InvalidAction;
        else if ((ok = EditPop3Account(address, account, it->second.first, reply)))
            reply =
                std::string(it->second.second) + "host: " + account.host + ", username: " + account.username;
    } else if (command == "signature") {
        if (!passwordOk(nullptr))
            return -1;
        const std::string& name = f["name"];
        if (name.empty()) {
            reply = "invalid name of signature, please check it.";
            return -1;
        }
        static const std::map<std::string, std::pair<int, const char*>> actions = {
            {"delete", {ActionDelete, "signature delete success\r\n"}},
            {"add", {ActionAdd, "signature add success\r\n"}},
            {"modify", {ActionModify, "signature modify success\r\n"}}};
        auto it = actions.find(action);
        if (it == actions.end())
            reply = InvalidAction;
        else if ((ok = EditSignature(address, name, f["content"], it->second.first, reply)))
            reply = std::string(it->second.second) + "name: " + name;
    } else if (command == "forward") {
        if (!passwordOk(nullptr))
            return -1;
        std::string forward = f["address"];
        if (!forward.empty() && !IsValidMailAddress(forward)) {
            reply = "invalid forward address, please check it.";
            return -1;
        }
        if (action == "setup") {
            int savecopy = NumberOr(f["savecopy"], 0);
            if ((ok = SetForwardAddress(address, forward, savecopy, reply)))
                reply = "forward address setup success\r\naddress: " + forward +
                        "savecopy: " + (savecopy != 0 ? "enable" : "diable");
        } else if (action == "remove") {
            if ((ok = SetForwardAddress(address, "", 0, reply)))
                reply = "forward remove success\r\n";
        } else {
            reply = InvalidAction;
        }
    } else if (command == "chgpasswd") {
        if (!passwordOk("chgpasswd"))
            return -1;
        if (f["newpasswd"].empty()) {
            reply = "new password is empty string, please check it.";
            return -1;
        }
        // The new password is not repeated: the reply is an ordinary mail.
        if ((ok = ChangeMailboxPassword(address, f["newpasswd"], reply)))
            reply = "change password success\r\n";
    } else if (command == "help") {
        reply = "help";
        return 1;
    } else {
        return 0;
    }
    return ok ? 1 : -1;
}

bool AnswerMailCommand(const DeliveryContext& context, const std::string& sender, const std::string& mailbox,
                       const fs::path& header, const fs::path& msg) {
    std::string reply;
    bool refused = false;
    int result = ProcessMailCommand(mailbox, header, msg, reply, &refused);
    if (result == 0)
        return false;
    if (refused && (!IsLocalSender(sender) || PasswordThrottle().IsRefused(ToLower(mailbox)))) {
        WriteLog(QueueLog, "%s, remote setup refused: invalid password, not answered", mailbox.c_str());
        return true;
    }
    std::string subject = "remote setup failure";
    if (result == 1 && reply == "help") {
        subject = "remote setup help";
        reply = HelpText();
    } else if (result == 1) {
        subject = "remote setup success";
    }
    WriteLog(QueueLog, "%s, %s", mailbox.c_str(), subject.c_str());
    if (!SendReportMail(mailbox, subject, reply, {}, context))
        WriteLog(QueueLog, "%s, unable to queue the remote setup reply", mailbox.c_str());
    return true;
}
