// The public contacts against the real server and its directory: a contact added through the
// view is found by an LDAP search, and an export of the book imports back field for field.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextEdit>

#include <spawn.h>
#include <sys/wait.h>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/client/adminlogin.h"
#include "admin/client/adminrequest.h"
#include "admin/client/admintransport.h"
#include "admin/domains/contactexport.h"
#include "admin/domains/contactimport.h"
#include "admin/domains/contactsheet.h"
#include "admin/domains/contactview.h"
#include "admin/domains/domainviews.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// The value of the element in the text ("" when missing).
std::string Element(const std::string& text, const std::string& name) {
    const size_t begin = text.find("<" + name + ">");
    const size_t end = text.find("</" + name + ">");
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return text.substr(begin + name.size() + 2, end - begin - name.size() - 2);
}

// ldapsearch's output for the filter, bound as the directory's root (anonymous reads are off).
std::string LdapSearch(int port, const std::string& systemCfg, const std::string& filter) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"ldapsearch",
                                     "-x",
                                     "-LLL",
                                     "-o",
                                     "ldif-wrap=no",
                                     "-H",
                                     url,
                                     "-D",
                                     Element(systemCfg, "rootdn"),
                                     "-w",
                                     Element(systemCfg, "rootpwd"),
                                     "-b",
                                     Element(systemCfg, "basedn"),
                                     "-s",
                                     "sub",
                                     filter};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ldapsearch", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    if (spawned == 0)
        ::waitpid(pid, nullptr, 0);
    return text;
}

class ContactsLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterDomainViews();
        server = new adminpeers::DorvexServer({"ldap"});
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
        // The admin service answers "81" until it has seen the directory server up.
        for (int i = 0; i < 600; ++i) {
            const KitReply reply = JudgeKitReply(SendAdminRequest(CAdminRequest(129, 15).Bare()));
            if (reply.resultText != "81")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    CScriptedFileDialogs files;
    QTemporaryDir dir;
};

TEST_F(ContactsLiveTest, AContactIsSearchableAndAnExportImportsBackFieldForField) {
    CContactView view(&connection);
    view.resize(700, 320);
    view.show();
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    script.Then([](CKitDialog& d) {
        auto& sheet = static_cast<CContactSheet&>(d);
        KitType(sheet.Page(0), 1138, "Tom Lee");
        KitType(sheet.Page(0), 1055, "tom@outside.org");
        KitControl<QPushButton>(sheet.Page(0), 2069)->click();
        sheet.SetActivePage(1);
        KitControl<QTextEdit>(sheet.Page(1), 1363)->setPlainText("1 Road, Flat 2\nSpringfield");
        sheet.SetActivePage(2);
        KitType(sheet.Page(2), 1368, "Lee & Sons <Ltd>");
        KitType(sheet.Page(2), 1362, "555 1234");
        sheet.Finish();
        return d.result();
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    const std::string found =
        LdapSearch(server->ServicePort("ldap"), server->Read("system.cfg"), "(mail=tom@outside.org)");
    EXPECT_NE(std::string::npos, found.find("cn: Tom Lee")) << found;
    EXPECT_NE(std::string::npos, found.find("telephoneNumber: 555 1234")) << found;

    view.Refresh();
    ASSERT_EQ(1u, view.Contacts().size());
    const ContactItem stored = view.Contacts()[0];
    EXPECT_EQ("1 Road, Flat 2\nSpringfield", stored.homepostaladdress);
    EXPECT_EQ("Lee & Sons <Ltd>", stored.o);

    // Export, delete, import the file back.
    const QString path = dir.filePath("book.csv");
    files.files = {path};
    script.Then([](CKitDialog& d) {
        KitControl<QPushButton>(&d, 1126)->click();
        KitControl<QPushButton>(&d, 1257)->click();
        return PressButton(d, 2);
    });
    view.OnExport();
    ASSERT_EQ((QStringList{KitString(62833)}), messages.Texts());
    messages.Clear();
    view.List()->SelectRows({0});
    view.OnDelete();
    ASSERT_EQ(1, static_cast<int>(messages.boxes.size())); // the question only
    EXPECT_TRUE(view.Contacts().empty());

    script.Then([&](CKitDialog& d) {
        auto& s = static_cast<CContactImportSheet&>(d);
        KitType(s.Page(0), 1266, path);
        s.Next();
        s.Next();
        s.Next();
        EXPECT_EQ(3, s.CurrentPage());
        EXPECT_EQ(1, static_cast<CContactListPage*>(s.Page(3))->List()->RowCount());
        s.Finish();
        return d.result();
    });
    view.OnImport();
    messages.Clear();
    ASSERT_EQ(1u, view.Contacts().size());
    const ContactItem back = view.Contacts()[0];
    EXPECT_EQ(1, back.type);
    for (int i = 0; i < kContactFileFields; ++i) {
        const auto member = ContactFileFields()[i].member;
        EXPECT_EQ(stored.*member, back.*member) << i;
    }
    EXPECT_EQ(stored.sn, back.sn);
}

} // namespace
