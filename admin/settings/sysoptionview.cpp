#include "admin/settings/sysoptionview.h"

#include "admin/kit/kitstrings.h"
#include "admin/settings/sysoptiondns.h"
#include "admin/settings/sysoptiongeneral.h"
#include "admin/settings/sysoptionldap.h"
#include "admin/settings/sysoptiontemplates.h"
#include "admin/settings/sysoptionwebmail.h"
#include "common/xmldoc.h"

bool ReadReplySection(CXmlDoc& reply, const char* section,
                      const std::function<void(const std::string& tag, const std::string& data)>& take) {
    reply.ResetChildPos();
    if (!reply.FindChildElem(section))
        return false;
    reply.IntoElem();
    while (reply.FindChildElem())
        take(reply.GetChildTagName(), reply.GetChildData());
    reply.OutOfElem();
    return true;
}

CAdvancedParaView::CAdvancedParaView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 2159, 2160, 2161, parent), m_general(new CAdvancedGeneralPage),
      m_templates(new CAdvancedTemplatePage), m_dns(new CAdvancedDnsPage), m_rbl(new CAdvancedRblPage),
      m_webmail(new CAdvancedWebmailPage), m_ldap(new CAdvancedLdapPage) {
    SetCommands(118, 10, 13, 118, 10, 14);
    AddPage(m_general);
    AddPage(m_templates);
    AddPage(m_dns);
    AddPage(m_rbl);
    AddPage(m_webmail);
    AddPage(m_ldap);
    // The general page's checks, then the DNS page's; the LDAP passwords are checked in
    // between without switching tabs (Apply).
    SetCheckOrder({0, 2});
}

bool CAdvancedParaView::Apply() {
    if (!m_general->Store())
        return false;
    if (!m_general->Check()) {
        SelectPage(0);
        return false;
    }
    if (!m_ldap->Store() || !m_ldap->CheckPasswords())
        return false;
    const bool ldapChanged = m_ldap->IsChanged();
    if (!CKitSettingsView::Apply())
        return false;
    if (ldapChanged) {
        m_ldap->SetChanged(false);
        Message(62792, QMessageBox::Warning);
    }
    return true;
}

void CAdvancedParaView::BuildSetRequest(CAdminRequest& request) const {
    m_general->WriteBody(request);
    m_templates->WriteBody(request);
    m_dns->WriteBody(request);
    m_rbl->WriteBody(request);
    m_webmail->WriteBody(request);
    if (m_ldap->IsChanged())
        m_ldap->WriteBody(request);
}
