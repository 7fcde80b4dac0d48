// The domain, domain alias and domain settings views offscreen against the scripted transport:
// the requests they send element by element, the rows they show, the messages they give.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>

#include "../qtenvironment.h"
#include "admin/domains/domainmanageview.h"
#include "admin/domains/domainsetview.h"
#include "admin/domains/domainsheet.h"
#include "admin/domains/domainviews.h"
#include "admin/domains/domaliasview.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct DomainRow {
    std::string name;
    int type = 0;
    std::string description;
    std::string extra; // further elements of the item
};

std::string DomainList(const std::vector<DomainRow>& rows) {
    std::string body = "<domain>";
    for (const DomainRow& row : rows)
        body += "<item><domain>" + row.name + "</domain><type>" + std::to_string(row.type) +
                "</type><description>" + row.description + "</description>" + row.extra + "</item>";
    return CScriptedTransport::Reply("success", body + "</domain>");
}

std::string Field(const Fields& fields, const std::string& name) {
    for (const auto& [tag, value] : fields)
        if (tag == name)
            return value;
    return "<missing>";
}

QStringList RowTexts(CKitReportList* list, int row) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c)
        cells << list->Row(row)->text(c);
    return cells;
}

QStringList Column0(CKitReportList* list) {
    QStringList names;
    for (int i = 0; i < list->RowCount(); ++i)
        names << list->Row(i)->text(0);
    return names;
}

class DomainViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterDomainViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view = std::make_unique<CDomainManageView>(&connection);
        view->resize(900, 320);
        view->show();
    }
    void Load(const std::vector<DomainRow>& rows) {
        transport.Expect("1031015", DomainList(rows));
        view->Refresh();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    std::unique_ptr<CDomainManageView> view;
};

TEST_F(DomainViewTest, RowsShowTheUsageInTheirUnitsAndThePrimaryDomainFirst) {
    Load({{"b.test", 0, "Second",
           "<mailboxtotal>0</mailboxtotal><usedmailboxtotal>0</usedmailboxtotal><mailboxstorage>0</"
           "mailboxstorage>"},
          {"Main.Test", 1, "Head office",
           "<ntauthdomain>corp</ntauthdomain><mailboxtotal>10</mailboxtotal><usedmailboxtotal>3</"
           "usedmailboxtotal>"
           "<mailboxstorage>1048576</mailboxstorage><usedmailboxstorage>1024</usedmailboxstorage>"
           "<netstorestorage>2048</netstorestorage><usednetstorestorage>1023</usednetstorestorage>"},
          {"a.test", 0, "A &amp; B"}});
    CKitReportList* list = view->List();
    ASSERT_EQ(3, list->RowCount());
    EXPECT_EQ((QStringList{"*Main.Test", "Primary", "Head office", "corp", "3/10", "1.00 MB/1.00 GB",
                           "1023 KB/2.00 MB"}),
              RowTexts(list, 0));
    EXPECT_EQ(
        (QStringList{"a.test", "Common", "A & B", "", "0/Unlimited", "0 KB/Unlimited", "0 KB/Unlimited"}),
        RowTexts(list, 1));
    EXPECT_EQ("b.test", list->Row(2)->text(0));
    // The primary domain is found whatever its case: the window's copy is kept.
    EXPECT_EQ("main.test", connection.mainDomain);
    EXPECT_TRUE(view->Button(1019)->isEnabled());
    EXPECT_FALSE(view->Button(1021)->isEnabled());
    EXPECT_FALSE(view->Button(1018)->isEnabled());
    KitScreenshot(view.get(), "domains_list");
}

TEST_F(DomainViewTest, APrimaryDomainUnderAnotherNameBecomesTheWindowsPrimaryDomain) {
    Load({{"renamed.test", 1, ""}});
    EXPECT_EQ("renamed.test", connection.mainDomain);
}

TEST_F(DomainViewTest, ADomainAdministratorSeesHisRangeWhateverTheCaseAndCannotAddOrDelete) {
    connection.userType = 1;
    connection.adminRange = {"A.TEST"};
    Load({{"main.test", 1, ""}, {"a.test", 0, ""}, {"b.test", 0, ""}});
    EXPECT_EQ((QStringList{"a.test"}), Column0(view->List()));
    EXPECT_FALSE(view->Button(1019)->isEnabled());
    KitClickRow(view->List(), 0);
    EXPECT_TRUE(view->Button(1021)->isEnabled());
    EXPECT_FALSE(view->Button(1018)->isEnabled());
    view->OnAdd();
    view->OnDelete();
    EXPECT_EQ((QStringList{KitString(61641), KitString(61641)}), messages.Texts());
    EXPECT_EQ(0, script.Opened());
    EXPECT_EQ(1, transport.Requests().size());
}

// Fills the Basic page of an add and presses OK, with screenshots of every page.
int AddExampleDomain(CKitDialog& dialog, const QString& description, bool screens) {
    auto& sheet = static_cast<CDomainSheet&>(dialog);
    CKitPage* basic = sheet.Page(0);
    KitType(basic, 1032, "Example.Test");
    KitType(basic, 1033, description);
    KitSelect(basic, 1188, 0); // GB
    KitType(basic, 1187, "1");
    KitType(basic, 1189, "10");
    if (screens) {
        // Every tab caption in view: no scroll arrows.
        EXPECT_GE(sheet.Tabs()->tabBar()->width(), sheet.Tabs()->tabBar()->sizeHint().width());
        for (int page = 0; page < sheet.PageCount(); ++page) {
            EXPECT_TRUE(sheet.SetActivePage(page));
            KitScreenshot(&dialog, QStringLiteral("domain_sheet_add_page%1").arg(page + 1));
        }
    }
    return PressButton(dialog, 1);
}

TEST_F(DomainViewTest, AnAddSendsEveryElementWithStorageInKilobytesAndQuotasInBytes) {
    Load({{"main.test", 1, ""}});
    const QString description = "A & B </name><type>0</type>";
    script.Then([&](CKitDialog& dialog) { return AddExampleDomain(dialog, description, true); });
    view->OnAdd();
    const std::string request = transport.LastRequest("1031110");
    ASSERT_FALSE(request.empty());
    const Fields fields = KitRequestFields(request);
    EXPECT_EQ(54u, fields.size());
    for (const auto& [name, value] : Fields{{"domain", "example.test"},
                                            {"type", "0"},
                                            {"description", description.toStdString()},
                                            {"pwdencrypt", "0"},
                                            {"mailboxstorage", "1048576"},
                                            {"mailboxtotal", "10"},
                                            {"minmailboxquota", "3145728"},
                                            {"netstorestorage", "0"},
                                            {"usedmailboxstorage", "0"},
                                            {"maxmailboxquota", "20971520"},
                                            {"maxmailboxmailnum", "10000"},
                                            {"defaultwarninglimit", "80"},
                                            {"netstorequota", "104857600"},
                                            {"netstoretotallimit", "1000"},
                                            {"signaturenum", "5"},
                                            {"addressnum", "100"},
                                            {"externalmailnum", "5"},
                                            {"maxpop3mailsize", "5242880"},
                                            {"maxpop3mailtotal", "100"},
                                            {"mailfilternum", "10"},
                                            {"allowforward", "0"},
                                            {"pop3control", "0"},
                                            {"netstorecontrol", "0"},
                                            {"calendarcontrol", "0"},
                                            {"notebookcontrol", "0"},
                                            {"allowalldomain", "0"},
                                            {"expiretime", "0"}})
        EXPECT_EQ(value, Field(fields, name)) << name;
    // Exactly one description element: the typed markup is text.
    int descriptions = 0;
    for (const auto& [tag, value] : fields)
        descriptions += tag == "description" || tag == "name";
    EXPECT_EQ(1, descriptions);
    EXPECT_EQ((QStringList{"*main.test", "example.test"}), Column0(view->List()));
    EXPECT_EQ(
        (QStringList{"example.test", "Common", description, "", "0/10", "0 KB/1.00 GB", "0 KB/Unlimited"}),
        RowTexts(view->List(), 1));
    EXPECT_EQ(2u, view->Domains().size());
    EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(DomainViewTest, TheFirstDomainOfAnEmptyServerIsAddedAsThePrimaryDomain) {
    connection.mainDomain.clear();
    Load({});
    EXPECT_TRUE(view->Button(1019)->isEnabled()); // usable after an empty refresh
    script.Then([&](CKitDialog& dialog) {
        EXPECT_EQ("Primary", KitControl<QLineEdit>(&dialog, 1037)->text());
        return AddExampleDomain(dialog, "", false);
    });
    view->OnAdd();
    EXPECT_EQ("1", KitRequestField(transport.LastRequest("1031110"), "type"));
    EXPECT_EQ("example.test", connection.mainDomain);
    EXPECT_EQ((QStringList{"*example.test"}), Column0(view->List()));
}

TEST_F(DomainViewTest, SheetChecksKeepTheirPageWithTheirMessage) {
    Load({{"main.test", 1, ""}, {"other.test", 0, "", "<ntauthdomain>corp</ntauthdomain>"}});
    script.Then([&](CKitDialog& dialog) {
        auto& sheet = static_cast<CDomainSheet&>(dialog);
        CKitPage* basic = sheet.Page(0);
        EXPECT_EQ(-1, PressButton(dialog, 1)); // empty name
        KitType(basic, 1032, "bad name.test");
        EXPECT_FALSE(sheet.SetActivePage(1));
        KitType(basic, 1032, "new.test");
        KitType(basic, 1187, "1"); // 1 MB of storage, minimum quota 2 MB
        KitType(basic, 1190, "2");
        EXPECT_EQ(-1, PressButton(dialog, 1));
        KitType(basic, 1190, "0");
        EXPECT_EQ(-1, PressButton(dialog, 1));
        KitType(basic, 1190, "1");
        EXPECT_TRUE(sheet.SetActivePage(1));
        CKitPage* advanced = sheet.Page(1);
        KitType(advanced, 1039, "corp"); // another domain's NT domain
        EXPECT_FALSE(sheet.SetActivePage(2));
        KitType(advanced, 1039, "");
        KitSetChecked(advanced, 1071, true); // deliver to an empty mailbox
        EXPECT_FALSE(sheet.SetActivePage(2));
        KitType(advanced, 1105, ".catch");
        EXPECT_FALSE(sheet.SetActivePage(2));
        KitType(advanced, 1105, "catchall");
        EXPECT_TRUE(sheet.SetActivePage(2));
        CKitPage* quota = sheet.Page(2);
        KitType(quota, 1041, "2048"); // MB
        EXPECT_FALSE(sheet.SetActivePage(3));
        KitType(quota, 1041, "2047");
        EXPECT_TRUE(sheet.SetActivePage(3));
        return PressButton(dialog, 2);
    });
    view->OnAdd();
    EXPECT_EQ((QStringList{KitString(61333), KitString(61334), KitString(61351), KitString(61352),
                           KitString(61582), KitString(61563), KitString(61564), KitString(61272)}),
              messages.Texts());
    EXPECT_EQ(0, transport.Count("1031110"));
}

TEST_F(DomainViewTest, AModifyKeepsTheStoredUnitsAndRewritesTheRow) {
    Load({{"main.test", 1, ""},
          {"a.test", 0, "Old",
           "<mailboxstorage>1536</mailboxstorage><usedmailboxstorage>77</usedmailboxstorage>"
           "<maxmailboxquota>1536</maxmailboxquota><minmailboxquota>1024</minmailboxquota>"
           "<everyonegroup>1</everyonegroup><netstorecontrol>5</netstorecontrol>"
           "<expiretime>1700000000</expiretime><allowalldomain>3</allowalldomain>"
           "<directlyvisiturl>" +
               std::string(200, 'h') + "</directlyvisiturl>"}});
    KitClickRow(view->List(), 1);
    script.Then([&](CKitDialog& dialog) {
        auto& sheet = static_cast<CDomainSheet&>(dialog);
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1032)->isReadOnly()); // not the primary domain
        EXPECT_EQ("1536", KitControl<QLineEdit>(sheet.Page(0), 1187)->text());
        EXPECT_EQ(2, KitControl<QComboBox>(sheet.Page(0), 1188)->currentIndex());
        EXPECT_EQ(1, KitControl<QComboBox>(sheet.Page(0), 1154)->currentIndex());
        KitType(sheet.Page(0), 1033, "New");
        sheet.SetActivePage(1);
        EXPECT_EQ(128, KitControl<QLineEdit>(sheet.Page(1), 1040)->text().size());
        sheet.SetActivePage(3);
        EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(3), 1451)->isChecked()); // 5 is not 1: denied
        EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(3), 14690)->isChecked());
        sheet.SetActivePage(4);
        EXPECT_TRUE(KitControl<QCheckBox>(sheet.Page(4), 1446)->isChecked());
        EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(4), 1446)->isEnabled());
        for (int page = 0; page < sheet.PageCount(); ++page) {
            sheet.SetActivePage(page);
            KitScreenshot(&dialog, QStringLiteral("domain_sheet_modify_page%1").arg(page + 1));
        }
        return PressButton(dialog, 1);
    });
    view->OnModify();
    const Fields fields = KitRequestFields(transport.LastRequest("1031112"));
    EXPECT_EQ("0", Field(fields, "modifymaindomain"));
    EXPECT_EQ("1", Field(fields, "oldeveryonegroup"));
    EXPECT_EQ("1536", Field(fields, "mailboxstorage"));
    EXPECT_EQ("1536", Field(fields, "maxmailboxquota")); // above the minimum: kept
    EXPECT_EQ("New", Field(fields, "description"));
    EXPECT_EQ("0", Field(fields, "netstorecontrol"));
    EXPECT_EQ("1700000000", Field(fields, "expiretime"));
    EXPECT_EQ("3", Field(fields, "allowalldomain"));
    EXPECT_EQ(std::string(128, 'h'), Field(fields, "directlyvisiturl"));
    EXPECT_EQ("<missing>", Field(fields, "usedmailboxstorage"));
    EXPECT_EQ((QStringList{"a.test", "Common", "New", "", "0/Unlimited", "77 KB/1.50 MB", "0 KB/Unlimited"}),
              RowTexts(view->List(), 1));
    // A refused change leaves row and cache.
    KitClickRow(view->List(), 1);
    script.Then([](CKitDialog& dialog) {
        KitType(static_cast<CKitSheet&>(dialog).Page(0), 1033, "Refused");
        return PressButton(dialog, 1);
    });
    transport.Expect("1031112", CScriptedTransport::Reply("failure"));
    view->OnModify();
    EXPECT_EQ(KitString(61336), messages.Last());
    EXPECT_EQ("New", view->List()->Row(1)->text(2));
}

TEST_F(DomainViewTest, RenamingThePrimaryDomainSendsTheFlagAndMovesThePrimaryName) {
    Load({{"main.test", 1, ""}, {"a.test", 0, ""}});
    KitClickRow(view->List(), 0);
    script.Then([](CKitDialog& dialog) {
        KitType(static_cast<CKitSheet&>(dialog).Page(0), 1032, "head.test");
        return PressButton(dialog, 1);
    });
    view->OnModify();
    EXPECT_EQ("1", KitRequestField(transport.LastRequest("1031112"), "modifymaindomain"));
    EXPECT_EQ("head.test", connection.mainDomain);
    EXPECT_EQ("*head.test", view->List()->Row(0)->text(0));
    KitClickRow(view->List(), 0);
    script.Then([](CKitDialog& dialog) { return PressButton(dialog, 1); });
    view->OnModify(); // the row added by the change is found in the cache
    EXPECT_EQ("0", KitRequestField(transport.LastRequest("1031112"), "modifymaindomain"));
    EXPECT_EQ(2, transport.Count("1031112"));
}

TEST_F(DomainViewTest, ADomainAdministratorsSaveKeepsTheDefaultQuotaHeCannotEdit) {
    connection.userType = 1;
    connection.adminRange = {"a.test"};
    Load({{"a.test", 0, "",
           "<maxmailboxquota>0</maxmailboxquota><minmailboxquota>3145728</minmailboxquota>"
           "<mailboxstorage>1048576</mailboxstorage>"}});
    KitClickRow(view->List(), 0);
    script.Then([](CKitDialog& dialog) {
        auto& sheet = static_cast<CKitSheet&>(dialog);
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1032)->isReadOnly());
        EXPECT_FALSE(KitControl<QLineEdit>(sheet.Page(0), 1187)->isEnabled());
        EXPECT_TRUE(KitControl<QLineEdit>(sheet.Page(0), 1033)->isEnabled());
        sheet.SetActivePage(2);
        EXPECT_FALSE(KitControl<QLineEdit>(sheet.Page(2), 1041)->isEnabled());
        KitScreenshot(&dialog, "domain_sheet_domain_admin_quota");
        sheet.SetActivePage(0);
        KitType(sheet.Page(0), 1033, "Mine");
        return PressButton(dialog, 1);
    });
    view->OnModify();
    const Fields fields = KitRequestFields(transport.LastRequest("1031112"));
    EXPECT_EQ("0", Field(fields, "maxmailboxquota"));
    EXPECT_EQ("3145728", Field(fields, "minmailboxquota"));
    EXPECT_EQ("Mine", Field(fields, "description"));
}

TEST_F(DomainViewTest, ASystemAdministratorsDefaultQuotaBelowTheMinimumIsRaised) {
    Load({{"a.test", 0, "",
           "<maxmailboxquota>1048576</maxmailboxquota><minmailboxquota>3145728</minmailboxquota>"},
          {"b.test", 0, "",
           "<maxmailboxquota>0</maxmailboxquota><minmailboxquota>3145728</minmailboxquota>"}});
    for (int row : {0, 1}) {
        KitClickRow(view->List(), row);
        script.Then([](CKitDialog& dialog) { return PressButton(dialog, 1); });
        view->OnModify();
    }
    EXPECT_EQ("3145728", KitRequestField(transport.Requests()[1], "maxmailboxquota"));
    EXPECT_EQ("0", KitRequestField(transport.Requests()[2], "maxmailboxquota")); // unlimited stays
}

TEST_F(DomainViewTest, DeletionStopsAtThePrimaryDomainAndNamesEachFailure) {
    Load({{"main.test", 1, ""}, {"a.test", 0, ""}, {"b.test", 0, ""}, {"c.test", 0, ""}});
    view->List()->selectAll();
    transport.Expect("1031111", CScriptedTransport::Reply("success"));
    transport.Expect("1031111", "<protocol><result errorcode=\"not_empty\">failure</result></protocol>");
    transport.Expect("1031111", CScriptedTransport::Reply("failure"));
    view->OnDelete();
    EXPECT_EQ((QStringList{KitString(61402), KitString(61331), KitString(61332), KitString(61258)}),
              messages.Texts());
    EXPECT_EQ((QStringList{"*main.test", "a.test", "b.test"}), Column0(view->List()));
    EXPECT_EQ("c.test", KitRequestField(transport.Requests()[1], "domainname"));
    EXPECT_EQ(3u, view->Domains().size());
}

TEST_F(DomainViewTest, AFailedRecountIsReportedAndTheListReloaded) {
    Load({{"main.test", 1, ""}});
    transport.Expect("1031014", CScriptedTransport::Reply("failure"));
    transport.Expect("1031015", DomainList({{"main.test", 1, ""}, {"a.test", 0, ""}}));
    view->Button(1020)->click();
    EXPECT_EQ((QStringList{KitString(90101)}), messages.Texts());
    EXPECT_EQ(2, view->List()->RowCount());
    transport.Expect("1031014", CScriptedTransport::Reply("success"));
    transport.Expect("1031015", DomainList({{"main.test", 1, ""}}));
    view->Button(1020)->click();
    EXPECT_EQ(1u, messages.boxes.size());
}

TEST_F(DomainViewTest, AFailedAddIsReportedAndLeavesTheList) {
    Load({{"main.test", 1, ""}});
    script.Then([](CKitDialog& dialog) { return AddExampleDomain(dialog, "", false); });
    transport.Expect("1031110", CScriptedTransport::Reply("failure"));
    view->OnAdd();
    EXPECT_EQ((QStringList{KitString(61335)}), messages.Texts());
    EXPECT_EQ(1, view->List()->RowCount());
    EXPECT_EQ(1u, view->Domains().size());
}

std::string AliasList(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string body = "<domainalias>";
    for (const auto& [alias, real] : rows)
        body += "<item><aliasdomain>" + alias + "</aliasdomain><realdomain>" + real + "</realdomain></item>";
    return CScriptedTransport::Reply("success", body + "</domainalias>");
}

class AliasViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterDomainViews(); }
    void SetUp() override {
        connection.mainDomain = "main.test";
        view = std::make_unique<CDomAliasView>(&connection);
        view->resize(500, 300);
        view->show();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    std::unique_ptr<CDomAliasView> view;
};

TEST_F(AliasViewTest, AnAliasIsAddedForAChosenDomainWithoutItsStar) {
    transport.Expect("1061015", AliasList({{"b.alias", "main.test"}, {"a.alias", "x.test"}}));
    view->Refresh();
    EXPECT_EQ((QStringList{"a.alias", "b.alias"}), Column0(view->List()));
    KitScreenshot(view.get(), "domain_aliases_list");
    transport.Expect("1031015", DomainList({{"x.test", 0, ""}, {"Main.Test", 1, ""}}));
    script.Then([](CKitDialog& dialog) {
        auto* box = KitControl<QComboBox>(&dialog, 1050);
        EXPECT_EQ(2, box->count());
        EXPECT_EQ("*Main.Test", box->itemText(0));
        EXPECT_EQ(-1, box->currentIndex());
        KitType(&dialog, 1039, "New.Alias");
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no domain chosen
        box->setCurrentIndex(0);
        KitType(&dialog, 1039, "noalias");
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no dot
        KitType(&dialog, 1039, "new.alias");
        KitScreenshot(&dialog, "domain_alias_dialog");
        return PressButton(dialog, 1);
    });
    view->OnAdd();
    EXPECT_EQ((QStringList{KitString(61328), KitString(61329)}), messages.Texts());
    EXPECT_EQ((Fields{{"aliasdomain", "new.alias"}, {"realdomain", "Main.Test"}}),
              KitRequestFields(transport.LastRequest("1061110")));
    EXPECT_EQ((QStringList{"a.alias", "b.alias", "new.alias"}), Column0(view->List()));
}

TEST_F(AliasViewTest, WithoutAnyDomainAddOpensNothingAndAFailedAddIsReported) {
    transport.Expect("1031015", DomainList({}));
    view->OnAdd();
    EXPECT_EQ(0, script.Opened());
    transport.Expect("1031015", DomainList({{"x.test", 0, ""}}));
    transport.Expect("1061110", CScriptedTransport::Reply("failure"));
    script.Then([](CKitDialog& dialog) {
        KitSelect(&dialog, 1050, 0);
        KitType(&dialog, 1039, "y.test");
        return PressButton(dialog, 1);
    });
    view->OnAdd();
    EXPECT_EQ((QStringList{KitString(61337)}), messages.Texts());
}

TEST_F(AliasViewTest, ADomainAdministratorSeesAliasesOfHisDomainsOnly) {
    connection.userType = 1;
    connection.adminRange = {"X.test"};
    transport.Expect("1061015", AliasList({{"b.alias", "main.test"}, {"a.alias", "x.test"}}));
    view->Refresh();
    EXPECT_EQ((QStringList{"a.alias"}), Column0(view->List()));
    EXPECT_FALSE(view->Button(1042)->isEnabled());
    KitClickRow(view->List(), 0);
    EXPECT_FALSE(view->Button(1044)->isEnabled());
    view->OnDelete();
    EXPECT_EQ((QStringList{KitString(61641)}), messages.Texts());
}

TEST_F(AliasViewTest, DeletingSeveralAliasesReportsTheOneThatFails) {
    transport.Expect("1061015",
                     AliasList({{"a.alias", "x.test"}, {"b.alias", "x.test"}, {"c.alias", "x.test"}}));
    view->Refresh();
    view->List()->selectAll();
    transport.Expect("1061111", CScriptedTransport::Reply("success"));
    transport.Expect("1061111", CScriptedTransport::Reply("failure"));
    transport.Expect("1061111", CScriptedTransport::Reply("success"));
    view->OnDelete();
    EXPECT_EQ((QStringList{"b.alias"}), Column0(view->List()));
    EXPECT_EQ((QStringList{KitString(61402), KitString(61338)}), messages.Texts());
}

TEST(DomainSettingsPage, EntriesLeadToTheirFeaturesAndRefreshDoesNotDuplicate) {
    RegisterDomainViews();
    CFakeConnection connection;
    connection.userType = 1;
    CDomainSetView page(&connection);
    page.Refresh();
    ASSERT_EQ(2, page.List()->count());
    EXPECT_EQ("Domains", page.List()->item(0)->text());
    EXPECT_EQ("Domain Aliases", page.List()->item(1)->text());
    emit page.List()->itemDoubleClicked(page.List()->item(1));
    EXPECT_EQ((std::vector<int>{24}), connection.selected);
    page.resize(400, 200);
    KitScreenshot(&page, "domain_settings_index");
}

} // namespace
