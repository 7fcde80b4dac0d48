#include "server/scheduler/schedulerconfig.h"

#include <cstdlib>
#include <map>

#include "common/charconv.h"
#include "common/strutil.h"

namespace {

const size_t NameWidth = 32;

// Leading decimal digits as a number, 0 when none; a negative value reads
// as the unsigned 32-bit number the file meant.
int64_t ReadTime(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value < 0 ? static_cast<int64_t>(static_cast<uint32_t>(value)) : value;
}

std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

// The current item's name as GetItems keeps it, so that long names match too.
std::string ItemName(CXmlDoc& doc) {
    std::string name;
    doc.ResetChildPos();
    while (doc.FindChildElem())
        if (ToLower(doc.GetChildTagName()) == "name")
            name = Cut(Utf8ToAnsi(doc.GetChildData()), NameWidth);
    return name;
}

bool EnterTable(CXmlDoc& doc) {
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return false;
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
    if (!EnterTable(m_doc))
        return false;
    if (!m_doc.FindElem("scheduler"))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        ScheduleItem item;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string key = ToLower(m_doc.GetChildTagName());
            const std::string value = m_doc.GetChildData();
            if (key == "name")
                item.name = Cut(Utf8ToAnsi(value), NameWidth);
            else if (key == "actiontime")
                item.actiontime = ReadTime(value);
            else if (key == "lastruntime")
                item.lastruntime = ReadTime(value);
            else if (key == "deaddays")
                item.deaddays = std::atoi(value.c_str());
            else if (key == "type")
                item.type = std::atoi(value.c_str());
            else if (key == "useras")
                item.useras = std::atoi(value.c_str());
            else if (key == "closeras")
                item.closeras = std::atoi(value.c_str());
            else if (key == "action")
                item.action = std::atoi(value.c_str());
            else if (key == "enable")
                item.enable = std::atoi(value.c_str());
            else if (key == "workday")
                item.workday = Cut(value, 8);
            else if (key == "starttime")
                item.starttime = Cut(value, 8);
            else if (key == "endtime")
                item.endtime = Cut(value, 8);
            else if (key == "folder")
                item.folder = Cut(value, 9);
            else if (key == "unused")
                item.unused = std::atoi(value.c_str());
        }
        out.push_back(std::move(item));
    }
    return true;
}

bool CSchedulerConfig::SetLastRunTimes(const std::vector<ScheduleItem>& items) {
    CConfigEdit edit(GetPath());
    Load(true);
    if (!EnterTable(m_doc))
        return false;
    if (!m_doc.FindElem("scheduler"))
        return true;
    m_doc.IntoElem();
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
