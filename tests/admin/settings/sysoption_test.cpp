// The system options view offscreen against the scripted transport: each page read from a
// canned reply, the save's body element by element, the order of its checks and their
// messages, and the values the pages keep as stored.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/sysoptiondns.h"
#include "admin/settings/sysoptiongeneral.h"
#include "admin/settings/sysoptionldap.h"
#include "admin/settings/sysoptiontemplates.h"
#include "admin/settings/sysoptionview.h"
#include "admin/settings/sysoptionwebmail.h"
#include "common/digests.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Directory() {
    return "<directory><mailstore>/srv/store/</mailstore><mailqueue>/srv/queue/</mailqueue>"
           "<mailbackup>/srv/backup/</mailbackup><netstore>/srv/net/</netstore><logpath>/srv/logs/</logpath>"
           "</directory>";
}

std::string Parameter(const std::string& logsize = "2097152", const std::string& history = "0") {
    return "<parameter><servicebanner>mail.test "
           "ESMTP</servicebanner><reporttoaddr>boss@main.test</reporttoaddr>"
           "<historylog>" +
           history + "</historylog><rotatelogsize>1</rotatelogsize><logsize>" + logsize +
           "</logsize><notdisplaydomains>1</notdisplaydomains><enablebackup>1</enablebackup></parameter>";
}

std::string Templates() {
    return "<mailtemplate><bouncesubject>" + EncodeBase64Value("failure notice") +
           "</bouncesubject><bouncecontent>" + EncodeBase64Value("Grüße <&>\r\nline two\r\n") +
           "</bouncecontent><bouncesubject>" + EncodeBase64Value("second one") +
           "</bouncesubject><congratulatesubject>Plain welcome</congratulatesubject></mailtemplate>";
}

std::string Dns(const std::string& servers = "10.0.0.1;10.0.0.2") {
    return "<dnssetup><dnstype>1</dnstype><dnsip>" + servers +
           "</dnsip><dnscachetype>1</dnscachetype><dnscachelen>500</dnscachelen><dnscachetime>7</"
           "dnscachetime>"
           "<lookuprootdns>1</lookuprootdns><rootdns>;a.root.test;;b.root.test;</rootdns></dnssetup>";
}

std::string Rbl() {
    return "<rwlsetup><rwltype>0</rwltype><rwldomain>white.test</rwldomain></rwlsetup>"
           "<rblsetup><rbltype>1</rbltype><rbldomain>zen.test;bl.test</rbldomain></rblsetup>";
}

std::string Webmail(const std::string& board = "&AMk-quipe") {
    return "<webmail><notdisplaydomains>0</notdisplaydomains><allowwebadmin>1</allowwebadmin>"
           "<displaywebadmin>1</displaywebadmin><webmailsignature>" +
           EncodeBase64Value("-- \r\nΚαλημέρα\r\n") +
           "</webmailsignature><webmailsigntexttype>0</webmailsigntexttype><sessiontimeout>7200</"
           "sessiontimeout>"
           "<autosavetodraft>1</autosavetodraft><autosavetimespan>0</autosavetimespan><allowsetupsms>1</"
           "allowsetupsms>"
           "<allowsendsm>0</allowsendsm><enablecookie>1</enablecookie><allowgetpassword>0</allowgetpassword>"
           "<allowautologin>1</allowautologin><pubboardfolder>" +
           board + "</pubboardfolder></webmail>";
}

std::string Mailboxes() {
    return "<pubmailbox><item><name>&AMk-quipe-board</name></item><item><name>&AMk-quipe</name></item>"
           "<item><name>news</name></item></pubmailbox>";
}

std::string Ldap() {
    return "<ldapinfo><basedn>dc=test</basedn><rootdn>cn=root</rootdn><rootpwd></rootpwd>"
           "<anonymous>1</anonymous></ldapinfo>";
}

std::string FullReply() {
    return CScriptedTransport::Reply("success", Directory() + Parameter() + Templates() + Dns() + Rbl() +
                                                    Webmail() + Ldap() + Mailboxes());
}

// The names of the elements of a nested body, in order.
std::vector<std::string> Names(const std::string& markup) {
    std::vector<std::string> names;
    for (const auto& [name, value] : KitRequestFields("<command>0</command>" + markup))
        names.push_back(name);
    return names;
}

std::string Field(const std::string& request, const std::string& section, const std::string& name) {
    return KitRequestField("<command>0</command>" + KitRequestField(request, section), name);
}

class SysOptionTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterSettingsViews(); }
    void Show(CAdvancedParaView& view, const std::string& reply = FullReply()) {
        view.resize(760, 620);
        view.show();
        transport.Expect("1181013", reply);
        view.Refresh();
    }
    // Saves with a success reply; the request sent.
    std::string Save(CAdvancedParaView& view, bool expectSent = true) {
        transport.Expect("1181014", CScriptedTransport::Reply("success"));
        const int before = transport.Count("1181014");
        view.Apply();
        EXPECT_EQ(expectSent, transport.Count("1181014") > before);
        if (!expectSent)
            transport.Clear();
        return transport.LastRequest("1181014");
    }
    QWidget* Page(CAdvancedParaView& view, int index) { return view.Page(index); }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
};

TEST_F(SysOptionTest, TheGeneralPageShowsTheStoredValuesAndSendsOnlyItsOwnElements) {
    CAdvancedParaView view(&connection);
    Show(view);
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_FALSE(view.IsModified());
    QWidget* page = Page(view, 0);
    EXPECT_EQ("mail.test ESMTP", KitControl<QLineEdit>(page, 1098)->text());
    EXPECT_EQ("/srv/logs/", KitControl<QLineEdit>(page, 2158)->text());
    EXPECT_EQ("5", KitControl<QLineEdit>(page, 1243)->text()); // a stored 0
    EXPECT_EQ("2", KitControl<QLineEdit>(page, 1353)->text());
    EXPECT_EQ(0, KitControl<QComboBox>(page, 1354)->currentIndex());
    EXPECT_TRUE(KitControl<QPushButton>(page, 2026)->isEnabled()); // 127.0.0.1
    KitScreenshot(&view, "settings_sysoption_basic");

    KitType(page, 1098, "Banner <&>");
    EXPECT_TRUE(view.IsModified());
    const std::string request = Save(view);
    EXPECT_FALSE(view.IsModified());
    EXPECT_EQ((std::vector<std::string>{"directory", "parameter", "mailtemplate", "dnssetup", "rblsetup",
                                        "rwlsetup", "webmail"}),
              Names(request.substr(request.find("</command>") + 10)));
    const Fields parameter = {{"servicebanner", "Banner <&>"},
                              {"reporttoaddr", "boss@main.test"},
                              {"historylog", "5"},
                              {"rotatelogsize", "1"},
                              {"logsize", "2097152"}};
    EXPECT_EQ(parameter, KitRequestFields("<command>0</command>" + KitRequestField(request, "parameter")));
    EXPECT_EQ((std::vector<std::string>{"mailstore", "mailqueue", "mailbackup", "netstore", "logpath"}),
              Names(KitRequestField(request, "directory")));
    EXPECT_NE(std::string::npos, request.find("Banner &lt;&amp;&gt;"));
}

TEST_F(SysOptionTest, BrowseWorksOnlyOnTheServersOwnMachine) {
    const std::pair<QString, bool> hosts[] = {{"localhost", true},
                                              {"LocalHost", true},
                                              {"127.0.0.1", true},
                                              {"127.0.0.2", false},
                                              {"mail.test", false}};
    for (const auto& [host, enabled] : hosts) {
        connection.host = host;
        CAdvancedParaView view(&connection);
        Show(view);
        for (int id : {2026, 2027, 2028, 2029, 2030})
            EXPECT_EQ(enabled, KitControl<QPushButton>(Page(view, 0), id)->isEnabled()) << host.toStdString();
    }
    connection.host = "localhost";
    CAdvancedParaView view(&connection);
    Show(view);
    CScriptedFileDialogs folders;
    folders.files = {"/data/mailqueue", ""};
    KitControl<QPushButton>(Page(view, 0), 2027)->click();
    EXPECT_EQ("/data/mailqueue", KitControl<QLineEdit>(Page(view, 0), 2155)->text());
    EXPECT_TRUE(view.IsModified());
    KitControl<QPushButton>(Page(view, 0), 2030)->click(); // cancelled: nothing changes
    EXPECT_EQ("/srv/logs/", KitControl<QLineEdit>(Page(view, 0), 2158)->text());
}

TEST_F(SysOptionTest, LogSizesShowInTheUnitThatHoldsThemAndUntouchedOnesStayAsStored) {
    struct Case {
        std::string stored;
        QString text;
        int unit;
    } cases[] = {
        {"2097152", "2", 0}, {"5120", "5", 1}, {"1000", "1000", 2}, {"0", "0", 1}, {"10485760", "10", 0}};
    for (const Case& c : cases) {
        CAdvancedParaView view(&connection);
        Show(view, CScriptedTransport::Reply("success", Parameter(c.stored, "7")));
        QWidget* page = Page(view, 0);
        EXPECT_EQ(c.text, KitControl<QLineEdit>(page, 1353)->text()) << c.stored;
        EXPECT_EQ(c.unit, KitControl<QComboBox>(page, 1354)->currentIndex()) << c.stored;
        KitType(page, 1098, "x");
        EXPECT_EQ(c.stored, Field(Save(view), "parameter", "logsize"));
        EXPECT_EQ("7", Field(transport.LastRequest("1181014"), "parameter", "historylog"));
    }
    CAdvancedParaView view(&connection);
    Show(view, CScriptedTransport::Reply("success", Parameter("12345")));
    QWidget* page = Page(view, 0);
    KitSelect(page, 1354, 1); // B to KB: the first three digits stay
    KitControl<QComboBox>(page, 1354)->activated(1);
    EXPECT_EQ("123", KitControl<QLineEdit>(page, 1353)->text());
    EXPECT_EQ(std::to_string(123 * 1024), Field(Save(view), "parameter", "logsize"));
}

TEST_F(SysOptionTest, TheSaveChecksRunInOrderAndStopAtTheFirst) {
    CAdvancedParaView view(&connection);
    Show(view);
    QWidget* general = Page(view, 0);
    view.SelectPage(4);
    KitType(general, 1097, "not an address");
    Save(view, false);
    EXPECT_EQ(KitString(61465), messages.Last());
    EXPECT_EQ(0, view.Tabs()->currentIndex());
    EXPECT_TRUE(view.IsModified());

    KitType(general, 1097, "");
    KitType(general, 2155, "/SRV/STORE/");
    Save(view, false);
    EXPECT_EQ(KitString(62850), messages.Last());

    KitType(general, 2155, "/srv/queue/");
    KitType(general, 2156, "/srv/store/"); // only store and queue must differ
    KitType(Page(view, 5), 1192, "secret");
    view.SelectPage(3);
    Save(view, false);
    EXPECT_EQ(KitString(61634), messages.Last());
    EXPECT_EQ(QMessageBox::Critical, messages.boxes.back().icon);
    EXPECT_EQ(3, view.Tabs()->currentIndex()); // the LDAP check does not switch tabs

    KitType(Page(view, 5), 1192, "");
    KitType(Page(view, 2), 1124, "");
    KitType(Page(view, 2), 1125, "");
    Save(view, false);
    EXPECT_EQ(KitString(61594), messages.Last());
    EXPECT_EQ(2, view.Tabs()->currentIndex());

    KitType(general, 1243, "101");
    Save(view, false);
    EXPECT_EQ(KitString(KitText::IntegerRange, "1", "100"), messages.Last());
    EXPECT_EQ(5u, messages.boxes.size());
}

TEST_F(SysOptionTest, FailedRefreshesAndSavesKeepWhatIsShown) {
    CAdvancedParaView view(&connection);
    Show(view);
    transport.Expect("1181013", CScriptedTransport::Reply("The database can't open!"));
    view.Refresh();
    EXPECT_EQ("The database can't open!", messages.Last().toStdString());
    transport.Expect("1181013", "<protocol><directory><mailstore>/x/</mailstore></directory></protocol>");
    view.Refresh();
    EXPECT_EQ(KitString(KitText::NoResponse), messages.Last());
    EXPECT_EQ("/srv/store/", KitControl<QLineEdit>(Page(view, 0), 2154)->text());

    KitType(Page(view, 0), 1098, "changed");
    transport.Expect("1181014", CScriptedTransport::Reply("Updated the database is failure!"));
    view.Apply();
    EXPECT_EQ(KitString(KitText::OperationFailed), messages.Last());
    EXPECT_TRUE(view.IsModified());
    transport.Expect("1181013", FullReply());
    view.Reset();
    EXPECT_EQ("mail.test ESMTP", KitControl<QLineEdit>(Page(view, 0), 1098)->text());
    EXPECT_FALSE(view.IsModified());
}

TEST_F(SysOptionTest, TemplatesAreKeptPerTemplateAndAllFourteenAreSent) {
    CAdvancedParaView view(&connection);
    Show(view);
    QWidget* page = Page(view, 1);
    view.SelectPage(1);
    EXPECT_EQ("Plain welcome", KitControl<QLineEdit>(page, 2163)->text()); // no marker: as stored
    KitSelect(page, 1241, 2);
    EXPECT_FALSE(view.IsModified());                                        // choosing alone is no change
    EXPECT_EQ("failure notice", KitControl<QLineEdit>(page, 2163)->text()); // the first of two
    EXPECT_EQ(QString::fromUtf8("Grüße <&>\nline two\n"), KitControl<QTextEdit>(page, 2162)->toPlainText());
    KitScreenshot(&view, "settings_sysoption_templates");
    KitType(page, 2163, "Undeliverable");
    KitSelect(page, 1241, 3);
    EXPECT_TRUE(view.IsModified());
    KitType(page, 2162, "virus\nfound");
    KitSelect(page, 1241, 2);
    EXPECT_EQ("Undeliverable", KitControl<QLineEdit>(page, 2163)->text());

    const std::string body = KitRequestField(Save(view), "mailtemplate");
    const Fields fields = KitRequestFields("<command>0</command>" + body);
    ASSERT_EQ(14u, fields.size());
    const std::vector<std::string> stems = {"congratulate", "warning",    "bounce",       "viruswarning",
                                            "signnotify",   "signreject", "filterwarning"};
    for (size_t i = 0; i < stems.size(); ++i) {
        EXPECT_EQ(stems[i] + "subject", fields[2 * i].first);
        EXPECT_EQ(stems[i] + "content", fields[2 * i + 1].first);
    }
    for (const auto& [name, value] : fields)
        EXPECT_EQ(0u, value.rfind("{BASE64}", 0)) << name;
    EXPECT_EQ("Undeliverable", DecodeBase64Value(fields[4].second));
    EXPECT_EQ("Grüße <&>\r\nline two\r\n", DecodeBase64Value(fields[5].second)); // untouched: byte for byte
    EXPECT_EQ("virus\r\nfound", DecodeBase64Value(fields[7].second));
    EXPECT_EQ("Plain welcome", DecodeBase64Value(fields[0].second));
    EXPECT_NE(std::string::npos, body.find("<filterwarningsubject>{BASE64}</filterwarningsubject>"));
}

TEST_F(SysOptionTest, DnsServersAreReadFromEitherSeparatorAndSavedWithoutGaps) {
    struct Case {
        std::string stored;
        QString primary, second;
    } cases[] = {{"10.0.0.1;10.0.0.2", "10.0.0.1", "10.0.0.2"},
                 {" 10.0.0.1 10.0.0.2 ", "10.0.0.1", "10.0.0.2"},
                 {"10.0.0.1", "10.0.0.1", ""},
                 {"10.0.1;300.1.2.3", "", "44.1.2.3"}};
    for (const Case& c : cases) {
        CAdvancedParaView view(&connection);
        Show(view, CScriptedTransport::Reply("success", Dns(c.stored)));
        EXPECT_EQ(c.primary, KitControl<QLineEdit>(Page(view, 2), 1124)->text()) << c.stored;
        EXPECT_EQ(c.second, KitControl<QLineEdit>(Page(view, 2), 1125)->text()) << c.stored;
    }
    CAdvancedParaView view(&connection);
    Show(view);
    QWidget* page = Page(view, 2);
    EXPECT_TRUE(KitControl<QLineEdit>(page, 1124)->isEnabled());
    EXPECT_EQ("7", KitControl<QLabel>(page, 1148)->text());
    EXPECT_EQ(2, KitControl<QListWidget>(page, 1455)->count());
    // The arrows of "Max. records" go round from 2000 to 1 and back.
    auto* arrows = KitControl<CKitUpDown>(page, 1138);
    KitType(page, 1147, "2000");
    arrows->StepBy(1);
    EXPECT_EQ("1", KitControl<QLineEdit>(page, 1147)->text());
    arrows->StepBy(-1);
    EXPECT_EQ("2000", KitControl<QLineEdit>(page, 1147)->text());
    KitType(page, 1124, "");
    KitType(page, 1147, "5000");
    view.SelectPage(2);
    KitScreenshot(&view, "settings_sysoption_dns");
    const std::string request = Save(view);
    const Fields expected = {{"dnstype", "1"},
                             {"dnsip", "10.0.0.2"},
                             {"dnscachetype", "1"},
                             {"dnscachelen", "2000"},
                             {"dnscachetime", "7"},
                             {"lookuprootdns", "1"},
                             {"rootdns", "a.root.test;b.root.test"}};
    EXPECT_EQ(expected, KitRequestFields("<command>0</command>" + KitRequestField(request, "dnssetup")));
}

TEST_F(SysOptionTest, ZoneListsRefuseBadNamesKeepOneOfEachAndMove) {
    CAdvancedParaView view(&connection);
    Show(view);
    CSysZoneList* rbl = view.Rbl()->Rbl();
    QWidget* page = Page(view, 3);
    for (const char* bad : {"no dots", ".lead.test", "trail.test.", "nodot"}) {
        KitType(page, 1144, bad);
        rbl->OnAdd();
        EXPECT_EQ(KitString(61334), messages.Last()) << bad;
        EXPECT_EQ(bad, KitControl<QLineEdit>(page, 1144)->text().toStdString());
    }
    EXPECT_FALSE(view.IsModified());
    KitType(page, 1144, "zen.test");
    rbl->OnAdd();
    EXPECT_TRUE(view.IsModified()); // a repeat still counts as a change
    KitType(page, 1144, "Zen.test");
    rbl->OnAdd();
    rbl->List()->setCurrentRow(2);
    KitControl<QPushButton>(page, 1408)->click(); // up
    rbl->List()->setCurrentRow(0);
    KitControl<QPushButton>(page, 1408)->click(); // the first stays
    KitSetChecked(page, 1146, true);
    KitType(page, 1147, "good.test");
    view.Rbl()->Rwl()->OnAdd();
    view.SelectPage(3);
    KitScreenshot(&view, "settings_sysoption_rbl");
    const std::string request = Save(view);
    EXPECT_EQ("zen.test;Zen.test;bl.test", Field(request, "rblsetup", "rbldomain"));
    EXPECT_EQ("1", Field(request, "rwlsetup", "rwltype"));
    EXPECT_EQ("white.test;good.test", Field(request, "rwlsetup", "rwldomain"));
}

TEST_F(SysOptionTest, ClearingTheDnsCacheSendsOnlyItsCommand) {
    CAdvancedParaView view(&connection);
    Show(view);
    QPushButton* clear = KitControl<QPushButton>(Page(view, 2), 1140);
    EXPECT_TRUE(clear->isEnabled());
    const std::pair<std::string, int> cases[] = {
        {CScriptedTransport::Reply("success"), 0},
        {CScriptedTransport::Reply("failure"), KitText::OperationFailed},
        {"<protocol></protocol>", KitText::NoResponse}};
    for (const auto& [reply, message] : cases) {
        messages.Clear();
        transport.Expect("1181018", reply);
        clear->click();
        EXPECT_EQ(message ? KitString(message) : QString(), messages.Last());
    }
    EXPECT_EQ(3, transport.Count("1181018"));
    EXPECT_EQ(0, transport.Count("1181014"));
    EXPECT_FALSE(view.IsModified());
    KitSetChecked(Page(view, 2), 1146, false);
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(SysOptionTest, WebmailDurationsSignatureAndTheBulletinBoardByExactName) {
    CAdvancedParaView view(&connection);
    Show(view);
    QWidget* page = Page(view, 4);
    EXPECT_EQ("2", KitControl<QLineEdit>(page, 1440)->text());
    EXPECT_EQ(0, KitControl<QComboBox>(page, 1441)->currentIndex());
    EXPECT_EQ("5", KitControl<QLineEdit>(page, 1442)->text()); // a stored 0
    EXPECT_EQ(1, KitControl<QComboBox>(page, 1158)->currentIndex());
    // "Équipe-board" begins with the stored name; only the exact one is chosen.
    EXPECT_EQ(QString::fromUtf8("Équipe"), KitControl<QComboBox>(page, 1474)->currentText());
    EXPECT_TRUE(KitControl<QCheckBox>(page, 1498)->isChecked());
    view.SelectPage(4);
    KitScreenshot(&view, "settings_sysoption_webmail");
    KitSetChecked(page, 1397, false);
    KitSetChecked(page, 1397, true);
    EXPECT_FALSE(KitControl<QCheckBox>(page, 1396)->isChecked());
    KitType(page, 1442, "");
    const std::string request = Save(view);
    const std::string body = KitRequestField(request, "webmail");
    EXPECT_EQ(
        (std::vector<std::string>{"notdisplaydomains", "allowwebadmin", "displaywebadmin", "webmailsignature",
                                  "webmailsigntexttype", "sessiontimeout", "autosavetodraft",
                                  "autosavetimespan", "allowsetupsms", "allowsendsm", "enablecookie",
                                  "allowgetpassword", "allowautologin", "pubboardfolder"}),
        Names(body));
    EXPECT_EQ("0", Field(request, "webmail", "displaywebadmin"));
    EXPECT_EQ("7200", Field(request, "webmail", "sessiontimeout"));
    EXPECT_EQ("300", Field(request, "webmail", "autosavetimespan"));
    EXPECT_EQ(0u, Field(request, "webmail", "webmailsignature").rfind("{BASE64}", 0));
    EXPECT_EQ("-- \r\nΚαλημέρα\r\n", DecodeBase64Value(Field(request, "webmail", "webmailsignature")));
    EXPECT_EQ("&AMk-quipe", Field(request, "webmail", "pubboardfolder"));

    struct Duration {
        std::string stored;
        QString text;
        int unit;
    } durations[] = {{"90", "90", 2}, {"1800", "30", 1}, {"0", "0", 1}};
    for (const Duration& d : durations) {
        transport.Expect("1181013",
                         CScriptedTransport::Reply("success", "<webmail><sessiontimeout>" + d.stored +
                                                                  "</sessiontimeout></webmail>"));
        view.Refresh();
        EXPECT_EQ(d.text, KitControl<QLineEdit>(page, 1440)->text()) << d.stored;
        EXPECT_EQ(d.unit, KitControl<QComboBox>(page, 1441)->currentIndex()) << d.stored;
    }
}

TEST_F(SysOptionTest, ABulletinBoardThatNoMailboxEqualsIsKeptAsStored) {
    CAdvancedParaView view(&connection);
    Show(view, CScriptedTransport::Reply("success", Webmail("&AMk-qu") + Mailboxes()));
    QComboBox* board = KitControl<QComboBox>(Page(view, 4), 1474);
    EXPECT_EQ(-1, board->currentIndex());
    KitType(Page(view, 0), 1098, "x");
    EXPECT_EQ("&AMk-qu", Field(Save(view), "webmail", "pubboardfolder"));
    board->setCurrentIndex(0);
    board->activated(0);
    EXPECT_EQ("", Field(Save(view), "webmail", "pubboardfolder"));
}

TEST_F(SysOptionTest, TheLdapPasswordIsNeverShownAndSentOnlyWhenTyped) {
    CAdvancedParaView view(&connection);
    Show(view,
         CScriptedTransport::Reply(
             "success", "<ldapinfo><rootpwd>stored-secret</rootpwd><anonymous>1</anonymous></ldapinfo>"));
    QWidget* page = Page(view, 5);
    EXPECT_EQ("", KitControl<QLineEdit>(page, 1192)->text());
    EXPECT_EQ("", KitControl<QLineEdit>(page, 1193)->text());
    EXPECT_TRUE(KitControl<QCheckBox>(page, 1307)->isChecked());
    view.SelectPage(5);
    KitScreenshot(&view, "settings_sysoption_ldap");

    KitType(Page(view, 0), 1098, "other tab");
    EXPECT_EQ("", KitRequestField(Save(view), "ldapinfo"));
    EXPECT_TRUE(messages.boxes.empty());

    KitSetChecked(page, 1307, false);
    const std::string anonymous = Save(view);
    EXPECT_EQ((Fields{{"anonymous", "0"}}),
              KitRequestFields("<command>0</command>" + KitRequestField(anonymous, "ldapinfo")));
    EXPECT_EQ(KitString(62792), messages.Last());

    KitType(page, 1192, "n3w<pw>");
    KitType(page, 1193, "n3w<pw>");
    const std::string typed = Save(view);
    EXPECT_EQ((Fields{{"rootpwd", "n3w<pw>"}, {"anonymous", "0"}}),
              KitRequestFields("<command>0</command>" + KitRequestField(typed, "ldapinfo")));
    EXPECT_EQ(2u, messages.boxes.size());
    KitType(Page(view, 0), 1098, "again");
    EXPECT_EQ("", KitRequestField(Save(view), "ldapinfo")); // the change was saved once

    // Reset drops a typed password even when the server sends no LDAP settings.
    KitType(page, 1192, "typed");
    KitType(page, 1193, "typed");
    transport.Expect("1181013", CScriptedTransport::Reply("success", Directory()));
    view.Reset();
    EXPECT_EQ("", KitControl<QLineEdit>(page, 1192)->text());
    KitType(Page(view, 0), 1098, "after reset");
    EXPECT_EQ("", KitRequestField(Save(view), "ldapinfo"));
}

} // namespace
