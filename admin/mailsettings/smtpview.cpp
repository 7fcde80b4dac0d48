#include "admin/mailsettings/smtpview.h"

#include "admin/mailsettings/smtpbasicpage.h"
#include "admin/mailsettings/smtpdeliverypage.h"
#include "admin/mailsettings/smtpdomainpage.h"
#include "admin/mailsettings/smtpfilterpage.h"
#include "admin/mailsettings/smtpheaderpage.h"
#include "admin/mailsettings/smtplistpages.h"
#include "admin/mailsettings/smtpstrings.h"

namespace {

constexpr int kSystemOptionsFeature = 11;
constexpr int kRblPage = 3; // "RBL/RWL Setup"

} // namespace

CSmtpParamView::CSmtpParamView(IViewConnection* connection, QWidget* parent)
    : CKitSettingsView(connection, 2057, 2065, 2064, parent) {
    SetCommands(108, 10, 13, 108, 10, 14);
    AddPage(new CSmtpBasicPage);
    AddPage(new CSmtpFilterPage([this](int tab) { SelectPage(tab); },
                                [this] {
                                    if (m_connection)
                                        m_connection->SelectFeaturePage(kSystemOptionsFeature, kRblPage);
                                }));
    AddPage(new CRemoteDeliveryPage);
    AddPage(NewMailFromFilterPage());
    AddPage(NewRcptToFilterPage());
    AddPage(NewOpenRelayDomainsPage());
    AddPage(NewTrustedHostsPage());
    AddPage(new CEhloFilterPage);
    AddPage(new CDomainDeliveryPage);
    AddPage(new CHeaderReplacePage);
    SetCheckOrder({Basic, Remote});
}

void CSmtpParamView::BuildSetRequest(CAdminRequest& request) const {
    request.Open("option");
    for (Tab tab : {Basic, MailFrom, RcptTo, OpenRelay, Trusted, Ehlo, Filter})
        Page(tab)->WriteBody(request);
    request.Close();
    for (Tab tab : {DomainDelivery, HeaderReplace, Remote})
        Page(tab)->WriteBody(request);
}

void RegisterSmtpParamView() {
    RegisterSmtpStrings();
    RegisterConnectedView(3, [](IViewConnection& c) { return std::make_unique<CSmtpParamView>(&c); });
}
