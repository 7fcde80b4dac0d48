#include "server/dns/dnscache.h"

CDnsCacheConfig::CDnsCacheConfig() : CConfigFile("dnscache.cfg") {
    Load(false);
}

bool CDnsCacheConfig::Clear() {
    CConfigEdit edit("dnscache.cfg");
    Load(true);
    m_doc.ResetPos();
    if (m_doc.FindElem("database")) {
        m_doc.IntoElem();
        if (m_doc.FindElem("dnslist")) {
            m_doc.IntoElem();
            while (m_doc.FindElem())
                m_doc.RemoveElem();
        }
    } else {
        m_doc.SetDoc("<database>\r\n<dnslist>\r\n</dnslist>\r\n</database>\r\n");
    }
    return Save();
}
