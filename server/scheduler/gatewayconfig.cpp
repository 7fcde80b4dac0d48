#include "server/scheduler/gatewayconfig.h"

#include <cstdlib>

#include "common/digests.h"
#include "common/configkeys.h"
#include "common/strutil.h"

CGatewayConfig::CGatewayConfig() : CConfigFile("gateway.cfg") {
    Load(false);
}

bool CGatewayConfig::GetEtrnServers(std::vector<EtrnServer>& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    if (!FindConfigPath(m_doc, {"etrn"}))
        return true;
    m_doc.IntoElem();
    while (m_doc.FindElem("item")) {
        EtrnServer server;
        m_doc.ResetChildPos();
        while (m_doc.FindChildElem()) {
            const std::string key = ToLower(m_doc.GetChildTagName());
            const std::string value = m_doc.GetChildData();
            if (key == "host")
                server.host = CutToWidth(value, 65);
            else if (key == "domain")
                server.domain = CutToWidth(value, 513);
            else if (key == "description")
                server.description = CutToWidth(value, 129);
            else if (key == "timeout")
                server.timeout = ConfigAtoi(value);
            else if (key == "enable")
                server.enable = ConfigAtoi(value);
            else if (key == "isauth")
                server.isauth = ConfigAtoi(value);
            else if (key == "authuser")
                server.authuser = CutToWidth(value, 65);
            else if (key == "authpassword")
                server.authpassword = CutToWidth(DecodeBase64Value(value), 65);
        }
        out.push_back(std::move(server));
    }
    return true;
}
