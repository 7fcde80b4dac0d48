#pragma once

// "Direct Domain Delivery": the ordered rules that send a domain's mail to a fixed host (the
// domaindelivery element, one "domain:host:port:auth:user:password:from" text per rule).

#include <QCheckBox>
#include <QLineEdit>

#include <vector>

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitsettingsview.h"

struct DomainHostRecord {
    QString domain, host;
    int port = 25;
    bool auth = false;
    QString user;
    QString password;            // typed in this session; never shown
    bool passwordStored = false; // the server holds one for this rule
    QString mailFrom;
};

class CDomainDeliveryPage : public CKitSettingsPage {
  public:
    CDomainDeliveryPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;
    const std::vector<DomainHostRecord>& Records() const { return m_records; }
    CKitReportList* List() const { return m_list; }

  private:
    void RefreshList();
    void OnAdd();
    void OnDelete();
    void Move(int step);
    void ShowRecord();
    void ClearDetails();
    std::vector<DomainHostRecord> m_records; // in list order: the order of the rules
    CKitReportList* m_list;
    QLineEdit *m_domain, *m_host, *m_port, *m_mailFrom, *m_user, *m_password;
    QCheckBox* m_auth;
};
