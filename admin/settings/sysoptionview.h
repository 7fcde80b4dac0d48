#pragma once

// The system options view, feature 11: six pages over the server's general settings, loaded by
// one get (118.10.13) and saved by one save (118.10.14).

#include <functional>
#include <string>

#include "admin/kit/kitsettingsview.h"

class CAdvancedGeneralPage;
class CAdvancedTemplatePage;
class CAdvancedDnsPage;
class CAdvancedRblPage;
class CAdvancedWebmailPage;
class CAdvancedLdapPage;

class CAdvancedParaView : public CKitSettingsView {
  public:
    explicit CAdvancedParaView(IViewConnection* connection, QWidget* parent = nullptr);
    bool Apply() override;
    CAdvancedGeneralPage* General() const { return m_general; }
    CAdvancedTemplatePage* Templates() const { return m_templates; }
    CAdvancedDnsPage* Dns() const { return m_dns; }
    CAdvancedRblPage* Rbl() const { return m_rbl; }
    CAdvancedWebmailPage* Webmail() const { return m_webmail; }
    CAdvancedLdapPage* Ldap() const { return m_ldap; }

  protected:
    // Every page's body; the LDAP page's only after a change on it.
    void BuildSetRequest(CAdminRequest& request) const override;

  private:
    CAdvancedGeneralPage* m_general;
    CAdvancedTemplatePage* m_templates;
    CAdvancedDnsPage* m_dns;
    CAdvancedRblPage* m_rbl;
    CAdvancedWebmailPage* m_webmail;
    CAdvancedLdapPage* m_ldap;
};

// Hands each child of the reply's section (a child of "protocol") to take, in order; false
// when the reply has no such section.
bool ReadReplySection(CXmlDoc& reply, const char* section,
                      const std::function<void(const std::string& tag, const std::string& data)>& take);
