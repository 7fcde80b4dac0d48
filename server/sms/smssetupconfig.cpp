#include "server/sms/smssetupconfig.h"

#include "common/configkeys.h"

CSmsSetupConfig::CSmsSetupConfig() : CConfigFile("smssetup.cfg") {
    Load(false);
}

bool CSmsSetupConfig::GetCgiSetup(std::string& out) {
    out.clear();
    if (!HasDatabase(m_doc))
        return false;
    m_doc.ResetPos();
    if (!m_doc.FindElem("database") || !m_doc.FindChildElem("smscgisetup"))
        return false;
    out = m_doc.GetChildSubDoc();
    return true;
}
