#include "server/scheduler/schedulerconfig.h"

#include <cstdlib>
#include <map>

#include "common/charconv.h"
#include "common/configkeys.h"
#include "common/strutil.h"

namespace {

// Width of a name with its terminator: 32 characters.
const size_t NameWidth = 33;

// Leading decimal digits as a number, 0 when none; a negative value reads
// as the unsigned 32-bit number the file meant.
int64_t ReadTime(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value < 0 ? static_cast<int64_t>(static_cast<uint32_t>(value)) : value;
}

// The current item's name as GetItems keeps it, so that long names match too.
std::string ItemName(CXmlDoc& doc) {
    std::string name;
    doc.ResetChildPos();
    while (doc.FindChildElem())
        if (ToLower(doc.GetChildTagName()) == "name")
            name = CutToWidth(Utf8ToAnsi(doc.GetChildData()), NameWidth);
    return name;
}

// False without a "database" root; found tells whether it holds the table.
bool EnterTable(CXmlDoc& doc, bool& found) {
    if (!HasDatabase(doc))
        return false;
    found = FindConfigPath(doc, {"scheduler"});
    if (found)
        doc.IntoElem();
    return true;
}

} // namespace

int ScheduleItem::Action() const {
    return action >= ActionSendMail && action <= ActionUnusedMailbox ? action : ActionSendMail;
}

CSchedulerConfig::CSchedulerConfig() : CConfigFile("scheduler.cfg") {
    Load(false);
}

bool CSchedulerConfig::GetItems(std::vector<ScheduleItem>& out) {
    out.clear();
    bool found = false;
    if (!EnterTable(m_doc, found))
        return false;
    if (!found)
        return true;
    while (m_doc.FindElem("item")) {
        ScheduleItem item;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string key = ToLower(m_doc.GetChildTagName());
            const std::string value = m_doc.GetChildData();
            if (key == "name")
                item.name = CutToWidth(Utf8ToAnsi(value), NameWidth);
            else if (key == "actiontime")
                item.actiontime = ReadTime(value);
            else if (key == "lastruntime")
                item.lastruntime = ReadTime(value);
            else if (key == "deaddays")
                item.deaddays = ConfigAtoi(value);
            else if (key == "type")
                item.type = ConfigAtoi(value);
            else if (key == "useras")
                item.useras = ConfigAtoi(value);
            else if (key == "closeras")
                item.closeras = ConfigAtoi(value);
            else if (key == "action")
                item.action = ConfigAtoi(value);
            else if (key == "enable")
                item.enable = ConfigAtoi(value);
            else if (key == "workday")
                item.workday = CutToWidth(value, 9);
            else if (key == "starttime")
                item.starttime = CutToWidth(value, 9);
            else if (key == "endtime")
                item.endtime = CutToWidth(value, 9);
            else if (key == "folder")
                item.folder = CutToWidth(value, 10);
            else if (key == "unused")
                item.unused = ConfigAtoi(value);
        }
        out.push_back(std::move(item));
    }
    return true;
}

bool CSchedulerConfig::SetLastRunTimes(const std::vector<ScheduleItem>& items) {
    CConfigEdit edit(GetPath());
    Load(true);
    bool found = false;
    if (!EnterTable(m_doc, found))
        return false;
    if (!found)
        return true;
    // How many file items of each name were seen so far.
    std::map<std::string, size_t> seen;
    bool stamped = false;
    while (m_doc.FindElem("item")) {
        const std::string name = ItemName(m_doc);
        size_t wanted = seen[name]++;
        const ScheduleItem* match = nullptr;
        for (const ScheduleItem& item : items)
            if (item.name == name && wanted-- == 0) {
                match = &item;
                break;
            }
        if (!match)
            continue;
        const std::string text = std::to_string(static_cast<unsigned long long>(match->lastruntime));
        m_doc.ResetChildPos();
        bool found = false;
        while (m_doc.FindChildElem())
            if (ToLower(m_doc.GetChildTagName()) == "lastruntime") {
                found = true;
                if (m_doc.GetChildData() != text) {
                    m_doc.SetChildData(text);
                    stamped = true;
                }
                break;
            }
        if (!found) {
            m_doc.AddChildElem("lastruntime", text);
            stamped = true;
        }
    }
    return !stamped || Save();
}
