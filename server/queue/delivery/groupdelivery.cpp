#include "server/queue/delivery/groupdelivery.h"

#include "common/accounts/mailgroupconfig.h"
#include "common/accounts/pubmbox.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "server/foundation/logging.h"
#include "server/queue/delivery/routing.h"
#include "server/queue/store/queuewriter.h"

namespace fs = std::filesystem;

namespace {
bool GetGroupPostRules(const std::string& group, std::string& members, int& right, std::string& posters) {
    members.clear();
    posters.clear();
    MailGroupRecord record;
    if (!CMailGroupConfig().GetGroupByAddress(group, record))
        return false;
    members = record.memberlist;
    right = record.sendmailright;
    posters = record.sendmailmember;
    return true;
}
} // namespace

DeliveryResult DeliverToGroup(const DeliveryContext& context, const std::string& sender,
                              const std::string& group, const fs::path& headerCopy, const fs::path& msg,
                              std::string& info) {
    std::string members, posters;
    int right = 0;
    if (!GetGroupPostRules(group, members, right, posters)) {
        WriteLog(QueueLog, "delivery deferral: unable to get group info. (#4.0.2)");
        return DeliveryResult::Deferred;
    }
    if (members.empty())
        return DeliveryResult::Done;
    if (right != 0) {
        std::string allowed = ";" + (right == 1 ? members : posters) + ";";
        std::string key = sender;
        auto at = sender.find('@');
        if (at != std::string::npos && ToLower(sender.substr(at + 1)) == ToLower(GetPrimaryDomain()))
            key = sender.substr(0, std::min<size_t>(at, 64));
        if (allowed.find(";" + key + ";") == std::string::npos) {
            info = "<" + group + ">, I'm sorry, you are not allowed to post messages to the group address";
            WriteLog(QueueLog,
                     "delivery failure: %s, I'm sorry, you are not allowed to post messages to the group "
                     "address. (#4.0.1)",
                     group.c_str());
            return DeliveryResult::Failed;
        }
    }
    // One queued message for all members: each member then gets the normal
    // retry, and the group's own Delivered-To line stops a copy that loops back.
    std::vector<std::string> list;
    std::string primary = GetPrimaryDomain();
    for (const auto& member : SplitString(members, ";", true)) {
        std::string full =
            member.find('@') == std::string::npos && !primary.empty() ? member + "@" + primary : member;
        if (ToLower(full) != ToLower(group))
            list.push_back(member);
    }
    if (list.empty())
        return DeliveryResult::Done;
    if (!QueueCopy(context, sender, list, headerCopy, msg, IsLocalAddress)) {
        info = "<" + group + ">, unable to queue the copies for the group members";
        return DeliveryResult::Deferred;
    }
    return DeliveryResult::Done;
}

bool GetPublicMailboxLimits(const std::string& folder, int64_t& sizeLimit, int64_t& countLimit,
                            std::string& list) {
    CPubMBoxConfig store;
    CXmlDoc* doc = store.GetDoc();
    doc->ResetPos();
    if (!doc->FindElem("database"))
        return false;
    doc->IntoElem();
    if (!doc->FindElem("pubmailbox"))
        return false;
    doc->IntoElem();
    while (doc->FindElem("item")) {
        bool match = false;
        doc->ResetChildPos();
        if (doc->FindChildElem("name"))
            match = doc->GetChildData() == folder;
        if (!match)
            continue;
        doc->ResetChildPos();
        while (doc->FindChildElem()) {
            std::string name = doc->GetChildTagName();
            std::string value = doc->GetChildData();
            if (name == "maxsize")
                sizeLimit = std::strtoll(value.c_str(), nullptr, 10);
            else if (name == "maxcount")
                countLimit = std::strtoll(value.c_str(), nullptr, 10);
            else if (name == "writelist" || name == "allowlist")
                list += (list.empty() ? "" : ";") + value;
        }
        return true;
    }
    return false;
}

bool IsAddressInWriteList(const std::string& address, const std::string& list) {
    auto at = address.find('@');
    if (at == std::string::npos)
        return false;
    std::string lowered = ToLower(address);
    std::string primary = GetPrimaryDomain();
    for (std::string entry : SplitString(list, ";", true)) {
        if (entry[0] == '@') {
            if (ToLower(entry) == lowered.substr(at))
                return true;
            continue;
        }
        if (entry.find('@') == std::string::npos)
            entry += "@" + primary;
        if (ToLower(entry) == lowered)
            return true;
    }
    return false;
}
