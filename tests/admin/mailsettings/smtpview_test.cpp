// The SMTP settings view against a scripted transport: what each page reads from 108.10.13,
// the whole 108.10.14 body element by element, the checks before saving and their messages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "../qtenvironment.h"
#include "admin/kit/kitlistview.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/mailsettingsviews.h"
#include "admin/mailsettings/smtpdomainpage.h"
#include "admin/mailsettings/smtpheaderpage.h"
#include "admin/mailsettings/smtplistpages.h"
#include "admin/mailsettings/smtpview.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

const char* const kOptionKeys[] = {"maxmessagesize",
                                   "maxmessagesizeincoming",
                                   "maxmessagesizeoutcoming",
                                   "maxrcpttocount",
                                   "maxresetcount",
                                   "maxhops",
                                   "retryinterval",
                                   "queuekeeptime",
                                   "mailsignkeeptime",
                                   "remotetimeout",
                                   "bouncemailaddress",
                                   "ehlohostname",
                                   "sendauth",
                                   "sendersameauthuser",
                                   "localsendauth",
                                   "tnef2mime",
                                   "sslstart",
                                   "vrfyexpn",
                                   "badmailfrom",
                                   "goodmailfrom",
                                   "badrcptto",
                                   "goodrcptto",
                                   "rcpthost",
                                   "relayclient",
                                   "nofilterclient",
                                   "badehlo",
                                   "goodehlo",
                                   "mailfromempty",
                                   "checkaddress",
                                   "dnscheck",
                                   "checkrcptto",
                                   "checkehlo",
                                   "ehlomatchtype",
                                   "checkfromdomain",
                                   "rejectehlo",
                                   "checkfromfield",
                                   "checktofield",
                                   "spfcheck",
                                   "trapcheck",
                                   "trapmailbox"};

// A typical stored section: every page has something to show.
std::string StoredOptions() {
    return "<option><maxmessagesize>1048576</maxmessagesize><maxmessagesizeincoming>1536000</"
           "maxmessagesizeincoming>"
           "<maxmessagesizeoutcoming>1000000</maxmessagesizeoutcoming><maxrcpttocount>40</maxrcpttocount>"
           "<retryinterval>1800</retryinterval><queuekeeptime>7200</queuekeeptime>"
           "<mailsignkeeptime>86400</mailsignkeeptime><bouncemailaddress>postmaster@main.test</"
           "bouncemailaddress>"
           "<sendauth>0</sendauth><badmailfrom>zed@spam.test;;abe@spam.test;</badmailfrom>"
           "<rcpthost>relay.test</rcpthost><rcpthost>other.test</rcpthost><relayclient>10.1.</relayclient>"
           "<goodehlo>mail;out;x</goodehlo><checkehlo>1</checkehlo><checkfromdomain>0</checkfromdomain>"
           "<ehlomatchtype>7</ehlomatchtype><trapcheck>1</trapcheck><trapmailbox>trap@main.test</trapmailbox>"
           "</option>"
           "<domaindelivery><domainhost>a.test:mx.a.test:2525:1:bob:********:from@a.test;b.test:mx.b.test"
           "</domainhost></domaindelivery>"
           "<headerreplace><replaceitem>new.test:old.test;older.test:1:0</replaceitem></headerreplace>"
           "<delivery><deliverymode>0</deliverymode><directdeliveryfail>1</directdeliveryfail></delivery>"
           "<relay><relayservername>smarthost.test</relayservername><relayserverport>587</relayserverport>"
           "<relayauthenabled>1</relayauthenabled><relayauthuser>relayuser</relayauthuser>"
           "<relayauthpassword>********</relayauthpassword></relay>";
}

Fields Nested(const Fields& fields, const std::string& name) {
    for (const auto& [tag, value] : fields)
        if (tag == name)
            return KitRequestFields(value);
    return {};
}

std::string Value(const Fields& fields, const std::string& name) {
    for (const auto& [tag, value] : fields)
        if (tag == name)
            return value;
    return "<missing>";
}

class SmtpViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterMailSettingsViews(); }
    void Load(const std::string& body) {
        transport.Expect("1081013", CScriptedTransport::Reply("success", body));
        view.Refresh();
    }
    QWidget* Page(CSmtpParamView::Tab tab) { return view.Page(tab); }
    // Shown, so that rows can be clicked.
    void ShowTab(CSmtpParamView::Tab tab) {
        view.resize(900, 700);
        view.show();
        view.SelectPage(tab);
        QApplication::processEvents();
    }
    Fields Save() {
        const size_t before = transport.Requests().size();
        view.ApplyButton()->setEnabled(true);
        view.Apply();
        if (transport.Requests().size() == before)
            return {};
        return KitRequestFields(transport.Requests().back());
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CSmtpParamView view{&connection};
};

TEST_F(SmtpViewTest, TheSaveCarriesTheFortyOptionKeysInOrderAndTheFourGroupsAfterThem) {
    Load(StoredOptions());
    EXPECT_FALSE(view.IsModified());
    const Fields fields = Save();
    ASSERT_EQ("1081014", KitRequestCommand(transport.Requests().back()));
    std::vector<std::string> tags;
    for (const auto& field : fields)
        tags.push_back(field.first);
    EXPECT_EQ((std::vector<std::string>{"option", "domaindelivery", "headerreplace", "delivery", "relay"}),
              tags);
    const Fields option = Nested(fields, "option");
    ASSERT_EQ(std::size(kOptionKeys), option.size());
    for (size_t i = 0; i < option.size(); ++i)
        EXPECT_EQ(kOptionKeys[i], option[i].first) << i;
    // Sizes and times come back in bytes and seconds whatever unit shows them.
    EXPECT_EQ("1048576", Value(option, "maxmessagesize"));
    EXPECT_EQ("1536000", Value(option, "maxmessagesizeincoming"));
    EXPECT_EQ("1000000", Value(option, "maxmessagesizeoutcoming"));
    EXPECT_EQ("1800", Value(option, "retryinterval"));
    EXPECT_EQ("7200", Value(option, "queuekeeptime"));
    EXPECT_EQ("86400", Value(option, "mailsignkeeptime"));
    EXPECT_EQ("20", Value(option, "maxresetcount")); // missing from the reply: the default
    // Lists in alphabetical order, empty pieces dropped, both rcpthost elements read.
    EXPECT_EQ("abe@spam.test;zed@spam.test", Value(option, "badmailfrom"));
    EXPECT_EQ("other.test;relay.test", Value(option, "rcpthost"));
    EXPECT_EQ("10.1.", Value(option, "relayclient"));
    EXPECT_EQ("", Value(option, "goodmailfrom"));
    // A good-EHLO list holding ";out;" is replaced by the default.
    EXPECT_EQ(CEhloFilterPage::DefaultGoodEhlo(), Value(option, "goodehlo"));
    EXPECT_EQ("1", Value(option, "ehlomatchtype")); // 7 selects nothing
    EXPECT_EQ("1", Value(option, "mailfromempty")); // missing: null senders allowed
    EXPECT_EQ("trap@main.test", Value(option, "trapmailbox"));

    const Fields routes = Nested(fields, "domaindelivery");
    ASSERT_EQ(2u, routes.size());
    // The stored password goes back as the stand-in, so the server keeps it.
    EXPECT_EQ("a.test:mx.a.test:2525:1:bob:********:from@a.test", routes[0].second);
    EXPECT_EQ("b.test:mx.b.test:25:0::{BASE64}:", routes[1].second);
    EXPECT_EQ((Fields{{"replaceitem", "new.test:old.test;older.test:1:0"}}), Nested(fields, "headerreplace"));
    EXPECT_EQ((Fields{{"deliverymode", "0"},
                      {"directdeliveryfail", "1"},
                      {"allowdomainhost", "1"},
                      {"domainhostfail", "0"},
                      {"enablesslclient", "0"}}),
              Nested(fields, "delivery"));
    EXPECT_EQ((Fields{{"relayservername", "smarthost.test"},
                      {"relayserverport", "587"},
                      {"relayusessl", "0"},
                      {"relayretrytimes", "3"},
                      {"relayauthenabled", "1"},
                      {"relayauthuser", "relayuser"},
                      {"relayauthpassword", "********"},
                      {"relaymailfrom", ""}}),
              Nested(fields, "relay"));
    EXPECT_FALSE(view.IsModified());
    KitScreenshot(&view, "smtp_basic");
    for (int tab = 1; tab < view.PageCount(); ++tab) {
        view.SelectPage(tab);
        KitScreenshot(&view, QStringLiteral("smtp_tab%1").arg(tab));
    }
}

TEST_F(SmtpViewTest, PagesShowStoredValuesInTheirUnitsAndStates) {
    Load(StoredOptions());
    QWidget* basic = Page(CSmtpParamView::Basic);
    EXPECT_EQ("1", KitControl<QLineEdit>(basic, 2028)->text());
    EXPECT_EQ(KitString(61629), KitControl<QComboBox>(basic, 1156)->currentText());
    EXPECT_EQ("1500", KitControl<QLineEdit>(basic, 2029)->text());
    EXPECT_EQ(KitString(61630), KitControl<QComboBox>(basic, 1160)->currentText());
    EXPECT_EQ("30", KitControl<QLineEdit>(basic, 2031)->text());
    EXPECT_EQ(KitString(61627), KitControl<QComboBox>(basic, 1157)->currentText());
    EXPECT_EQ("2", KitControl<QLineEdit>(basic, 2032)->text());
    EXPECT_EQ("1", KitControl<QLineEdit>(basic, 2035)->text());
    // sendauth 0: the relay box may be switched on; its two rules wait for it.
    auto* sendAuth = KitControl<QCheckBox>(basic, 2034);
    EXPECT_FALSE(sendAuth->isChecked());
    EXPECT_TRUE(sendAuth->isEnabled());
    EXPECT_FALSE(KitControl<QCheckBox>(basic, 1137)->isEnabled());
    KitSetChecked(basic, 2034, true);
    EXPECT_TRUE(KitControl<QCheckBox>(basic, 1137)->isEnabled());
    EXPECT_TRUE(view.IsModified());
    // The unit cuts the number to its width; the number is not converted.
    KitType(basic, 2028, "2000000");
    KitSelect(basic, 1156, 2);
    KitSelect(basic, 1156, 0);
    EXPECT_EQ("200", KitControl<QLineEdit>(basic, 2028)->text());

    QWidget* filter = Page(CSmtpParamView::Filter);
    EXPECT_TRUE(KitControl<QCheckBox>(filter, 1490)->isChecked());
    EXPECT_EQ(-1, KitControl<QComboBox>(filter, 1451)->currentIndex());
    EXPECT_TRUE(KitControl<QCheckBox>(filter, 1458)->isEnabled()); // checkehlo 1, fallback 0
    EXPECT_TRUE(KitControl<QLineEdit>(filter, 1546)->isEnabled());
    KitSetChecked(filter, 1251, false);
    EXPECT_FALSE(KitControl<QCheckBox>(filter, 1458)->isChecked());
    EXPECT_FALSE(KitControl<QCheckBox>(filter, 1458)->isEnabled());
    // The tab buttons switch pages without a request.
    const size_t requests = transport.Requests().size();
    KitControl<QPushButton>(filter, 1500)->click();
    EXPECT_EQ(CSmtpParamView::Trusted, view.Tabs()->currentIndex());
    KitControl<QPushButton>(filter, 1503)->click();
    EXPECT_EQ(std::vector<int>{11}, connection.selected);
    EXPECT_EQ(std::vector<int>{3}, connection.pages) << "the RBL/RWL page";
    EXPECT_EQ(requests, transport.Requests().size());

    QWidget* remote = Page(CSmtpParamView::Remote);
    EXPECT_TRUE(KitControl<QLineEdit>(remote, 2037)->isEnabled()); // relay on failure
    EXPECT_TRUE(KitControl<QLineEdit>(remote, 2042)->text().isEmpty());
    KitSetChecked(remote, 1524, true);
    EXPECT_EQ("465", KitControl<QLineEdit>(remote, 2038)->text());
    KitSetChecked(remote, 1524, false);
    EXPECT_EQ("25", KitControl<QLineEdit>(remote, 2038)->text());
    KitSetChecked(remote, 1431, false);
    EXPECT_FALSE(KitControl<QLineEdit>(remote, 2037)->isEnabled());
    EXPECT_FALSE(KitControl<QLineEdit>(remote, 2042)->isEnabled());

    // Once saved, closing the open relay cannot be undone from here.
    EXPECT_FALSE(Save().empty());
    EXPECT_TRUE(sendAuth->isChecked());
    EXPECT_FALSE(sendAuth->isEnabled());
}

TEST_F(SmtpViewTest, AFailedOrMissingReplyChangesNothing) {
    Load(StoredOptions());
    transport.Expect("1081013", CScriptedTransport::Reply("failure"));
    view.Refresh();
    EXPECT_EQ("failure", messages.Last());
    EXPECT_EQ("postmaster@main.test", KitControl<QLineEdit>(Page(CSmtpParamView::Basic), 2047)->text());
    transport.Expect("1081013", "<protocol></protocol>");
    view.Refresh();
    EXPECT_EQ(KitString(61451), messages.Last());

    transport.Expect("1081014", CScriptedTransport::Reply("failure"));
    Save();
    EXPECT_EQ(KitString(61464), messages.Last());
    EXPECT_TRUE(view.IsModified());
}

TEST_F(SmtpViewTest, ChecksBeforeSavingStopOnTheirPage) {
    Load(StoredOptions());
    struct Case {
        const char* postmaster;
        bool relay;
        const char* host;
        const char* user;
        int message;
        CSmtpParamView::Tab tab;
    };
    const Case cases[] = {
        {"", false, "", "", 61465, CSmtpParamView::Basic},
        {"not-an-address", false, "", "", 61465, CSmtpParamView::Basic},
        {"pm@main.test", true, "", "u", 61468, CSmtpParamView::Remote},
        {"pm@main.test", true, "bad host", "u", 61468, CSmtpParamView::Remote},
        {"pm@main.test", true, "smarthost.test", "", 61469, CSmtpParamView::Remote},
        {"pm@main.test", true, "smarthost.test", "a/b", 61469, CSmtpParamView::Remote},
    };
    for (const Case& c : cases) {
        messages.Clear();
        view.SelectPage(CSmtpParamView::HeaderReplace);
        KitType(Page(CSmtpParamView::Basic), 2047, c.postmaster);
        KitSetChecked(Page(CSmtpParamView::Remote), 1431, c.relay);
        KitType(Page(CSmtpParamView::Remote), 2037, c.host);
        KitType(Page(CSmtpParamView::Remote), 2041, c.user);
        EXPECT_TRUE(Save().empty()) << c.postmaster << " " << c.host << " " << c.user;
        EXPECT_EQ(KitString(c.message), messages.Last());
        EXPECT_EQ(c.tab, view.Tabs()->currentIndex());
    }
    // MX lookup without the relay on failure: an empty relay host does not stop the save.
    KitSetChecked(Page(CSmtpParamView::Remote), 1431, false);
    KitType(Page(CSmtpParamView::Remote), 2037, "");
    EXPECT_FALSE(Save().empty());
    EXPECT_FALSE(view.IsModified());
}

TEST_F(SmtpViewTest, TypedValuesStayValuesAndANewRelayPasswordTravelsEncoded) {
    Load(StoredOptions());
    KitType(Page(CSmtpParamView::Basic), 2048, "</option><relay>");
    KitControl<QLineEdit>(Page(CSmtpParamView::Remote), 2042)->setText(QStringLiteral("pässword"));
    const Fields fields = Save();
    EXPECT_EQ("</option><relay>", Value(Nested(fields, "option"), "ehlohostname"));
    EXPECT_EQ("{BASE64}cMOkc3N3b3Jk", Value(Nested(fields, "relay"), "relayauthpassword"));
}

TEST_F(SmtpViewTest, AddressListsAddTrimmedCheckedEntriesOnce) {
    Load(StoredOptions());
    QWidget* relay = Page(CSmtpParamView::OpenRelay);
    KitType(relay, 2073, "  New.test ");
    KitControl<QPushButton>(relay, 2069)->click();
    KitType(relay, 2073, "new.TEST");
    KitControl<QPushButton>(relay, 2069)->click();
    EXPECT_TRUE(KitControl<QLineEdit>(relay, 2073)->text().isEmpty());
    KitType(relay, 2073, "no_dot");
    KitControl<QPushButton>(relay, 2069)->click();
    EXPECT_EQ(KitString(62898), messages.Last());
    EXPECT_EQ("no_dot", KitControl<QLineEdit>(relay, 2073)->text());
    QWidget* trusted = Page(CSmtpParamView::Trusted);
    KitType(trusted, 2060, "10..1");
    KitControl<QPushButton>(trusted, 2069)->click();
    EXPECT_EQ(2u, messages.boxes.size());
    auto* list = KitControl<QListWidget>(relay, 2074);
    list->setCurrentRow(2);
    KitControl<QPushButton>(relay, 2070)->click();
    EXPECT_EQ("New.test;other.test", Value(Nested(Save(), "option"), "rcpthost"));
}

TEST_F(SmtpViewTest, DirectDeliveryRulesAreAddedUpdatedMovedAndRefusedWithSeparators) {
    Load(StoredOptions());
    ShowTab(CSmtpParamView::DomainDelivery);
    auto* page = static_cast<CDomainDeliveryPage*>(Page(CSmtpParamView::DomainDelivery));
    auto add = [&](const char* domain, const char* host, const char* port, const char* from) {
        KitType(page, 2153, domain);
        KitType(page, 2133, host);
        KitType(page, 2134, port);
        KitType(page, 2135, from);
        KitControl<QPushButton>(page, 2069)->click();
    };
    add("c.test", "mx.c.test", "0", "");
    EXPECT_EQ(3u, page->Records().size());
    EXPECT_EQ(25, page->Records()[2].port);
    // A clicked rule shows in the details, its password empty; Add with the same domain and
    // host in another case updates it, and its stored password stays.
    KitClickRow(page->List(), 0);
    EXPECT_EQ("bob", KitControl<QLineEdit>(page, 2151)->text());
    EXPECT_TRUE(KitControl<QLineEdit>(page, 2152)->isEnabled());
    EXPECT_TRUE(KitControl<QLineEdit>(page, 2152)->text().isEmpty());
    add("A.TEST", "MX.A.TEST", "26", "x@a.test");
    ASSERT_EQ(3u, page->Records().size());
    EXPECT_EQ(26, page->Records()[0].port);
    EXPECT_TRUE(page->Records()[0].passwordStored);
    const struct {
        const char *domain, *host, *port, *from;
        int message;
    } refused[] = {{"bad/domain", "mx.test", "25", "", 61480},
                   {"d.test", "bad host", "25", "", 61468},
                   {"d.test", "mx.d.test", "70000", "", 61565},
                   {"d.test", "mx.d.test", "25", "a:b@d.test", 91100},
                   {"d.test", "mx.d.test", "25", "a;b@d.test", 91100}};
    for (const auto& r : refused) {
        messages.Clear();
        add(r.domain, r.host, r.port, r.from);
        EXPECT_EQ(KitString(r.message), messages.Last()) << r.domain << r.port << r.from;
        EXPECT_EQ(3u, page->Records().size());
    }
    EXPECT_EQ(5, KitControl<QLineEdit>(page, 2134)->maxLength());
    messages.Clear();
    add("d.test", "", "25", ""); // nothing happens
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ(3u, page->Records().size());

    KitClickRow(page->List(), 2);
    KitControl<QPushButton>(page, 1408)->click();
    KitClickRow(page->List(), 1);
    KitControl<QPushButton>(page, 1408)->click();
    EXPECT_EQ("c.test", page->Records()[0].domain.toStdString());
    EXPECT_TRUE(page->List()->SelectedRows().isEmpty());
    KitControl<QPushButton>(page, 1408)->click(); // nothing selected: nothing moves
    EXPECT_EQ("c.test", page->Records()[0].domain.toStdString());
    KitClickRow(page->List(), 2);
    KitControl<QPushButton>(page, 2070)->click();
    const Fields routes = Nested(Save(), "domaindelivery");
    ASSERT_EQ(2u, routes.size());
    EXPECT_EQ("c.test:mx.c.test:25:0::{BASE64}:", routes[0].second);
    EXPECT_EQ("a.test:mx.a.test:26:1:bob:********:x@a.test", routes[1].second);
    KitScreenshot(&view, "smtp_domaindelivery_rules");
}

TEST_F(SmtpViewTest, HeaderRulesAreKeyedByTheReplacementAndRefuseColons) {
    // The older layout, with the rules inside the option element.
    Load("<option><bouncemailaddress>pm@main.test</bouncemailaddress><replaceitem>old:a;b:0:0</replaceitem>"
         "</option>");
    ShowTab(CSmtpParamView::HeaderReplace);
    auto* page = static_cast<CHeaderReplacePage*>(Page(CSmtpParamView::HeaderReplace));
    ASSERT_EQ(1u, page->Rules().size());
    EXPECT_FALSE(page->Rules()[0].local);
    auto add = [&](const char* replace, const char* with, bool local) {
        KitControl<QTextEdit>(page, 1404)->setPlainText(QString::fromUtf8(replace));
        KitType(page, 1399, with);
        KitSetChecked(page, 1400, local);
        KitControl<QPushButton>(page, 1406)->click();
    };
    add("x;y", "OLD", true);
    ASSERT_EQ(1u, page->Rules().size());
    EXPECT_TRUE(page->Rules()[0].local);
    EXPECT_TRUE(KitControl<QLineEdit>(page, 1399)->text().isEmpty());
    add("a:b", "new", false);
    add("a", "n;w", false);
    EXPECT_EQ(KitString(91100), messages.Last());
    EXPECT_EQ(1u, page->Rules().size());
    const std::string longText(600, 'z');
    add(longText.c_str(), "long", false);
    EXPECT_EQ(512, page->List()->Row(1)->text(1).size());
    const Fields rules = Nested(Save(), "headerreplace");
    ASSERT_EQ(2u, rules.size());
    EXPECT_EQ("old:x;y:1:0", rules[0].second);
    EXPECT_EQ("long:" + longText + ":0:0", rules[1].second);
}

} // namespace
