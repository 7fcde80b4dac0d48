#include "server/scheduler/gatewayconfig.h"

#include <cstdlib>

#include "common/digests.h"
#include "common/strutil.h"

namespace {
std::string Cut(std::string text, size_t width) {
    if (text.size() > width)
        text.resize(width);
    return text;
}
} // namespace

CGatewayConfig::CGatewayConfig() : CConfigFile("gateway.cfg") {
    Load(false);
}

bool CGatewayConfig::GetEtrnServers(std::vector<EtrnServer>& out) {
    out.clear();
    m_doc.ResetPos();
    if (!m_doc.FindElem("database"))
        return false;
    m_doc.IntoElem();
    if (!m_doc.FindElem("etrn"))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        EtrnServer server;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string key = ToLower(m_doc.GetChildTagName());
            const std::string value = m_doc.GetChildData();
            if (key == "host")
                server.host = Cut(value, 64);
            else if (key == "domain")
                server.domain = Cut(value, 512);
            else if (key == "description")
                server.description = Cut(value, 128);
            else if (key == "timeout")
                server.timeout = std::atoi(value.c_str());
            else if (key == "enable")
                server.enable = std::atoi(value.c_str());
            else if (key == "isauth")
                server.isauth = std::atoi(value.c_str());
            else if (key == "authuser")
                server.authuser = Cut(value, 64);
            else if (key == "authpassword")
                server.authpassword = Cut(DecodeBase64Value(value), 64);
        }
        out.push_back(std::move(server));
    }
    return true;
}
