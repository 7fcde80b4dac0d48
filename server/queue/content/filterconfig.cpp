#include "server/queue/content/filterconfig.h"

#include <cstdlib>
#include <utility>

#include "common/charconv.h"
#include "common/digests.h"

namespace {
std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}

int Number(const std::string& text) {
    return std::atoi(text.c_str());
}
} // namespace

CFilterConfig::CFilterConfig() : CConfigFile("filter.cfg") {
    Load(false);
}

bool CFilterConfig::GetFilters(std::vector<FilterRule>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    if (!m_doc.FindElem("filter"))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        FilterRule rule;
        rule.enable = 1;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string tag = m_doc.GetChildTagName();
            const std::string data = m_doc.GetChildData();
            if (tag == "filtername")
                rule.filtername = Cut(Utf8ToAnsi(data), 32);
            else if (tag == "filterfield")
                rule.filterfield = Cut(data, 32);
            else if (tag == "filtertype")
                rule.filtertype = Cut(data, 32);
            else if (tag == "filtercontent")
                rule.filtercontent = Cut(Utf8ToAnsi(Cut(DecodeBase64Value(data), 512)), 512);
            else if (tag == "orderid")
                rule.orderid = Number(data);
            else if (tag == "enable")
                rule.enable = Number(data);
            else if (tag == "action")
                rule.action = Number(data);
            else if (tag == "deliverto")
                rule.deliverto = Number(data);
            else if (tag == "delivertoaddr")
                rule.delivertoaddr = Cut(Utf8ToAnsi(data), 512);
            else if (tag == "continue")
                rule.continue_ = Number(data);
        }
        out.push_back(std::move(rule));
    }
    // The exchange sort rules have always been ordered by: rules of equal
    // orderid keep the order it leaves them in.
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t j = i + 1; j < out.size(); ++j)
            if (out[j].orderid < out[i].orderid)
                std::swap(out[i], out[j]);
    return true;
}
