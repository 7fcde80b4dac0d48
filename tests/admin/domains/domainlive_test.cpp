// The domain views against the real server in a program folder of the test's own: what an
// administrator adds through the sheet is what domain.cfg keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>

#include "../liveviewtest.h"
#include "admin/client/adminlogin.h"
#include "admin/domains/domainmanageview.h"
#include "admin/domains/domaliasview.h"
#include "admin/domains/domainsetview.h"
#include "admin/domains/domainviews.h"
#include "admin/frame/mainframe.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

class DomainLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterDomainViews();
        server = new adminpeers::DorvexServer;
    }
};

TEST_F(DomainLiveTest, ADomainAddedThroughTheSheetIsStoredWithItsUnitsAndTextVerbatim) {
    LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    CDomainManageView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ(2, view.List()->RowCount());
    const QString description = "A & B </name><type>0</type>";
    script.Then([&](CKitDialog& dialog) {
        auto& sheet = static_cast<CKitSheet&>(dialog);
        KitType(sheet.Page(0), 1032, "example.test");
        KitType(sheet.Page(0), 1033, description);
        KitSelect(sheet.Page(0), 1188, 0);
        KitType(sheet.Page(0), 1187, "1");
        KitType(sheet.Page(0), 1189, "10");
        sheet.SetActivePage(2);
        KitSelect(sheet.Page(2), 1153, 0);
        KitType(sheet.Page(2), 1041, "20");
        return PressButton(dialog, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string stored = server->Read("domain.cfg");
    const size_t at = stored.find("<domain>example.test</domain>");
    ASSERT_NE(std::string::npos, at) << stored;
    const std::string item = stored.substr(at, stored.find("</item>", at) - at);
    EXPECT_NE(std::string::npos, item.find("<mailboxstorage>1048576</mailboxstorage>")) << item;
    EXPECT_NE(std::string::npos, item.find("<maxmailboxquota>20971520</maxmailboxquota>")) << item;
    EXPECT_NE(std::string::npos, item.find("<mailboxtotal>10</mailboxtotal>")) << item;
    EXPECT_NE(std::string::npos, item.find("<type>0</type>")) << item;
    EXPECT_EQ(item.find("<type>"), item.rfind("<type>")) << item; // no element added by the text
    // Read back through the server: the text as typed.
    view.Refresh();
    const int row = view.List()->FindRow("example.test");
    ASSERT_GE(row, 0);
    EXPECT_EQ(description, view.List()->Row(row)->text(2));
    EXPECT_EQ("0/10", view.List()->Row(row)->text(4));
    EXPECT_EQ("0 KB/1.00 GB", view.List()->Row(row)->text(5));
    KitScreenshot(&view, "domains_list_live");

    // An alias of it, then both deleted again.
    CDomAliasView aliases(&connection);
    aliases.Refresh();
    script.Then([](CKitDialog& dialog) {
        KitSelectText(&dialog, 1050, "example.test");
        KitType(&dialog, 1039, "alias.test");
        return PressButton(dialog, 1);
    });
    aliases.OnAdd();
    EXPECT_NE(std::string::npos, server->Read("domain.cfg").find("alias.test"));
    aliases.Refresh();
    ASSERT_EQ(1, aliases.List()->RowCount());
    aliases.List()->SelectRows({0});
    aliases.OnDelete();
    EXPECT_EQ(std::string::npos, server->Read("domain.cfg").find("alias.test"));
    view.List()->SelectRows({view.List()->FindRow("example.test")});
    view.OnDelete();
    EXPECT_EQ(std::string::npos, server->Read("domain.cfg").find("example.test"));
    EXPECT_EQ((QStringList{KitString(61402), KitString(61402)}), messages.Texts());
}

TEST_F(DomainLiveTest, TheConnectionWindowShowsTheRegisteredDomainViews) {
    LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    const AdminConnection connected = host.Connection();
    netpeers::TempDir tool;
    CMainFrame frame(tool.Path(), AdminBranding{}, "english"); // the request host from here on
    frame.resize(1100, 600);
    frame.show();
    auto* child = new CChildFrame(&frame);
    frame.MdiArea()->addSubWindow(child);
    child->SetHost(QString::fromStdString(connected.host));
    child->SetPort(connected.port);
    child->SetCryptKey(QString::fromStdString(connected.cryptKey));
    child->SetUserName("root");
    child->SetLoginInfo(0, "");
    child->showMaximized();
    frame.MdiArea()->setActiveSubWindow(child);
    child->GetLeftView()->BuildFeatureTree(0);
    ASSERT_TRUE(child->LoadMainDomain());
    child->SelectFeature(23);
    auto* view = dynamic_cast<CDomainManageView*>(child->GetFeatureView(23));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ("*main.test", view->List()->Row(0)->text(0));
    KitScreenshot(&frame, "admin_window_domains");
    child->SelectFeature(22);
    auto* index = dynamic_cast<CDomainSetView*>(child->GetFeatureView(22));
    ASSERT_NE(nullptr, index);
    emit index->List()->itemDoubleClicked(index->List()->item(1));
    EXPECT_EQ(24, child->CurrentFeature());
    KitScreenshot(&frame, "admin_window_domain_aliases");
    EXPECT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    child->close(); // logs out
    QApplication::processEvents();
    SetAdminRequestHost(&host);
}

TEST_F(DomainLiveTest, ADomainAdministratorSeesHisRangeAndTheRecountIsAnswered) {
    LogIn("dom", "dompw", 1, {"A.COM"});
    CDomainManageView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ("a.com", view.List()->Row(0)->text(0));
    EXPECT_FALSE(view.Button(1019)->isEnabled());
    view.Button(1020)->click();
    EXPECT_EQ(1, view.List()->RowCount());
}

} // namespace
