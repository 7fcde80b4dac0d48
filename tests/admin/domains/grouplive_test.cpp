// The group views against the real server in a program folder of the test's own: what an
// administrator enters in the sheet, picks and imports is what mailgroup.cfg keeps.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "groupfiles.h"
#include "admin/client/adminlogin.h"
#include "admin/domains/domainviews.h"
#include "admin/domains/groupaddresspages.h"
#include "admin/domains/groupsheet.h"
#include "admin/domains/groupview.h"
#include "admin/domains/selectuserdlg.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

class GroupLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterDomainViews();
        server = new adminpeers::DorvexServer;
    }
    QString Write(const QString& name, const QByteArray& bytes) {
        return WriteGroupTestFile(dir, name, bytes);
    }
    // The stored item of the group ("" when there is none).
    static std::string StoredGroup(const std::string& name) {
        const std::string stored = server->Read("mailgroup.cfg");
        const size_t at = stored.find("<name>" + name + "</name>");
        if (at == std::string::npos)
            return {};
        return stored.substr(at, stored.find("</item>", at) - at);
    }
    static std::string Element(const std::string& item, const std::string& tag) {
        const size_t begin = item.find("<" + tag + ">");
        const size_t end = item.find("</" + tag + ">");
        if (begin == std::string::npos || end == std::string::npos)
            return "<missing>";
        return item.substr(begin + tag.size() + 2, end - begin - tag.size() - 2);
    }

    CScriptedFileDialogs files;
    QTemporaryDir dir;
};

TEST_F(GroupLiveTest, AGroupWithPickedExternalAndImportedMembersIsStoredVerbatim) {
    LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    // An account to pick, written to the store (the server reads it on the next listing).
    server->Write("userauth.cfg",
                  "<database>\r\n<user>\r\n<item><name>alice</name><domain>main.test</domain>"
                  "<password>{md5}0</password><fullname>Alice A</fullname></item>\r\n</user>\r\n"
                  "<useralias>\r\n</useralias>\r\n</database>\r\n");

    const QString withBom = Write("bom.csv", "\xEF\xBB\xBF"
                                             "first@bom.org\r\n# a comment\r\nName,second@bom.org\r\n");
    const QString withoutBom = Write("plain.txt", "third@plain.org\nfirst@bom.org\n");
    const QString description = "A & B </name><type>0</type>";

    CGroupView view(&connection);
    view.resize(640, 320);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ("*main.test", view.DomainBox()->currentText());
    script.Then([&](CKitDialog& dialog) {
        auto& sheet = static_cast<CGroupSheet&>(dialog);
        KitType(sheet.Page(0), 1075, "team");
        KitType(sheet.Page(0), 1076, description);
        PressButton(dialog, 12324);
        KitType(sheet.Page(1), 1418, "guest@outside.example");
        KitControl<QPushButton>(sheet.Page(1), 1417)->click();
        KitControl<QPushButton>(sheet.Page(1), 1069)->click(); // Select User: alice
        sheet.member->OnImport();                              // with a byte-order mark
        sheet.member->OnImport();                              // without one
        PressButton(dialog, 12324);
        PressButton(dialog, 12324);
        PressButton(dialog, 12324);
        return PressButton(dialog, 12325);
    });
    script.Then([](CKitDialog& dialog) {
        auto& select = static_cast<CGroupSelectUserDlg&>(dialog);
        EXPECT_EQ(1, select.List()->RowCount());
        select.List()->SelectRows({select.List()->FindRow("alice")});
        return PressButton(dialog, 1);
    });
    for (const QString& file : {withBom, withoutBom})
        script.Then([file](CKitDialog& dialog) {
            KitType(&dialog, 1266, file);
            return PressButton(dialog, 1);
        });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    const std::string item = StoredGroup("team");
    ASSERT_FALSE(item.empty()) << server->Read("mailgroup.cfg");
    EXPECT_EQ("guest@outside.example;alice;first@bom.org;second@bom.org;third@plain.org",
              Element(item, "memberlist"));
    EXPECT_EQ(std::string::npos, item.find("<type>")) << item; // the text added no element
    view.Refresh();
    const int row = view.List()->FindRow("team");
    ASSERT_GE(row, 0);
    EXPECT_EQ(description, view.List()->Row(row)->text(1));
    EXPECT_EQ("team@main.test", view.List()->Row(row)->text(2));
    KitScreenshot(&view, "groups_list_live");

    // Modified: the stored list comes back as entries (alice as the account) and goes back
    // unchanged beside the new description; then deleted.
    view.List()->SelectRows({row});
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CGroupSheet&>(dialog);
        KitType(sheet.Page(0), 1076, "renamed <desc>");
        sheet.SetActivePage(1);
        const int alice = sheet.member->List()->FindRow("alice");
        EXPECT_EQ("Alice A", sheet.member->List()->Row(alice)->text(2));
        EXPECT_EQ(5, sheet.member->List()->RowCount());
        return PressButton(dialog, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const std::string modified = StoredGroup("team");
    EXPECT_EQ("renamed &lt;desc&gt;", Element(modified, "description"));
    EXPECT_EQ(Element(item, "memberlist"), Element(modified, "memberlist"));

    view.List()->SelectRows({view.List()->FindRow("team")});
    view.OnDelete();
    EXPECT_EQ((QStringList{KitString(61402)}), messages.Texts());
    EXPECT_TRUE(StoredGroup("team").empty()) << server->Read("mailgroup.cfg");
    EXPECT_EQ(-1, view.List()->FindRow("team"));
}

TEST_F(GroupLiveTest, ADomainAdministratorWorksInHisDomain) {
    LogIn("dom", "dompw", 1, {"A.COM"});
    CGroupView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(1, view.DomainBox()->count());
    EXPECT_EQ("a.com", view.DomainBox()->currentText());
    script.Then([](CKitDialog& dialog) {
        KitType(static_cast<CGroupSheet&>(dialog).Page(0), 1075, "staff");
        for (int page = 0; page < 4; ++page)
            PressButton(dialog, 12324);
        return PressButton(dialog, 12325);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ("a.com", Element(StoredGroup("staff"), "domain"));
    EXPECT_EQ("staff@a.com", view.List()->Row(view.List()->FindRow("staff"))->text(2));
}

} // namespace
