#include "server/queue/content/antivirusconfig.h"

#include <cstdlib>

#include "common/charconv.h"

CAntivirusConfig::CAntivirusConfig() : CConfigFile("antivirus.cfg") {
    Load(false);
}

bool CAntivirusConfig::GetAttachmentFilters(std::vector<AttachmentFilter>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    if (!m_doc.FindElem("attachfilefilter"))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        AttachmentFilter filter;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string tag = m_doc.GetChildTagName();
            const std::string data = m_doc.GetChildData();
            if (tag == "enable")
                filter.enable = std::atoi(data.c_str());
            else if (tag == "filtertype")
                filter.filtertype = std::atoi(data.c_str());
            else if (tag == "pattern")
                filter.pattern = Utf8ToAnsi(data).substr(0, 32);
            else if (tag == "description")
                filter.description = Utf8ToAnsi(data).substr(0, 64);
        }
        out.push_back(std::move(filter));
    }
    return true;
}
