// The filter rules view, its rule dialogs and the combination dialog offscreen against the
// scripted transport: the combination text through the dialog, rule bodies element by element,
// the order of the rules and the messages of each failure.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include "../qtenvironment.h"
#include "admin/client/adminrequest.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/mailsettings/filtercombinationdlg.h"
#include "admin/mailsettings/filtercondition.h"
#include "admin/mailsettings/filterruledlg.h"
#include "admin/mailsettings/filterview.h"
#include "common/digests.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string B64(const std::string& text) {
    return EncodeBase64Value(text);
}

struct Rule {
    std::string name, keyword, type, content, order;
    std::string enable = "1", cont = "1";
};

std::string RuleList(const std::vector<Rule>& rules) {
    std::string body;
    for (const Rule& rule : rules) {
        body += "<item><filtername>" + rule.name + "</filtername><filterfield>" + rule.keyword +
                "</filterfield><filtertype>" + rule.type + "</filtertype><filtercontent>" + rule.content +
                "</filtercontent>";
        if (!rule.order.empty())
            body += "<orderid>" + rule.order + "</orderid>";
        body += "<enable>" + rule.enable + "</enable><action>0</action><continue>" + rule.cont +
                "</continue></item>";
    }
    return CScriptedTransport::Reply("success", body);
}

class FilterTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterFilterView(); }
    void Show(CFilterView& view, const std::vector<Rule>& rules) {
        transport.Expect("10915", RuleList(rules));
        view.Refresh();
        if (!view.isVisible()) {
            view.resize(760, 300);
            view.show();
        }
    }
    QStringList Names(const CFilterView& view) {
        QStringList names;
        for (const QStringList& row : view.List()->Rows())
            names << row.front();
        return names;
    }

    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
};

TEST_F(FilterTest, CombinationTextsReadAsOneLine) {
    RegisterFilterView();
    const std::string two = "&;From$contain$" + B64("abc") + ";Subject$equalnocase$" + B64("x");
    const struct {
        std::string text;
        QString line;
    } cases[] = {
        {two, "From contain (match case) abc & Subject equal (not match case) x"},
        {"|;from$empty${BASE64};To$missing$", "From empty  | To missing "},
        {"&", "&"},
        {"&;From$$abc", "From  "}, // a doubled "$": "abc" is read as the type
        {"&;Nowhere$odd$" + B64("q"), "  q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, FormatCombinationText(c.text)) << c.text;
}

// What the dialog loads it builds again, unchanged, when OK is pressed.
TEST_F(FilterTest, CombinationTextsRoundTripThroughTheDialog) {
    const std::string long64 = std::string(64, 'x');
    const std::string texts[] = {
        "&;From$contain$" + B64("abc") + ";Subject$equalnocase$" + B64("x"),
        "|;To$notcontain$" + B64("a;b") + ";Cc$empty${BASE64}",
        "&;Content$containnocase$" + B64("Grüße ünd €"),
        "|;Header$notequalnocase$" + B64(long64) + ";Received$missing${BASE64}",
        "&",
    };
    for (const std::string& text : texts) {
        CFilterCombinationDlg dialog;
        dialog.LoadCombination(text);
        script.Then([](CKitDialog& d) {
            KitScreenshot(&d, "filter_combination");
            return PressButton(d, 1);
        });
        ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
        EXPECT_EQ(text, dialog.BuildCombination());
    }
    // Anything but "&" is "or".
    FilterCombination read;
    ASSERT_TRUE(ParseCombination("x;From$contain$" + B64("a"), read));
    EXPECT_EQ(1, read.relation);
    EXPECT_FALSE(ParseCombination(";;", read));
}

TEST_F(FilterTest, TheCombinationDialogAddsKeepsAndDeletesConditions) {
    CFilterCombinationDlg dialog;
    dialog.LoadCombination("|;From$contain$" + B64("first"));
    script.Then([&](CKitDialog& d) {
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 2082)->isEnabled());
        EXPECT_EQ(7, KitControl<QComboBox>(&d, 2050)->count());
        EXPECT_TRUE(KitControl<QRadioButton>(&d, 1072)->isChecked());
        // A type that compares needs a content.
        KitSelect(&d, 2051, 2);
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 2082)->isEnabled());
        PressButton(d, 1463);
        EXPECT_EQ(KitString(62705), messages.Last());
        // The same keyword and type again: the first content stays.
        KitType(&d, 2082, "second");
        PressButton(d, 1463);
        KitSelect(&d, 2050, 3);
        KitSelect(&d, 2051, 7);
        KitType(&d, 2082, "Hello");
        PressButton(d, 1463);
        // "missing" takes no content.
        KitSelect(&d, 2050, 1);
        KitSelect(&d, 2051, 1);
        EXPECT_TRUE(KitControl<QLineEdit>(&d, 2082)->text().isEmpty());
        PressButton(d, 1463);
        KitSelect(&d, 2050, 5);
        KitSelect(&d, 2051, 4);
        KitType(&d, 2082, "gone");
        PressButton(d, 1463);
        auto* list = KitControl<CKitReportList>(&d, 1462);
        EXPECT_EQ(4, list->RowCount());
        KitClickRow(list, 3);
        EXPECT_EQ("gone", KitControl<QLineEdit>(&d, 2082)->text());
        EXPECT_EQ(5, KitControl<QComboBox>(&d, 2050)->currentIndex());
        PressButton(d, 1464);
        KitSetChecked(&d, 1465, true);
        KitScreenshot(&d, "filter_combination_edit");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    EXPECT_EQ("&;From$contain$" + B64("first") + ";Subject$equalnocase$" + B64("Hello") +
                  ";To$missing${BASE64}",
              dialog.BuildCombination());
}

TEST_F(FilterTest, TheAddDialogChecksItsFieldsAndBuildsTheRuleBody) {
    CFilterRuleDlg dialog(7);
    const struct {
        std::function<void(QWidget*)> set;
        int message;
    } checks[] = {
        {[](QWidget*) {}, 61410},
        {[](QWidget* d) { KitType(d, 2080, "a<b"); }, 61466},
        {[](QWidget* d) {
             KitType(d, 2080, "R & D");
             KitSelect(d, 2051, 3);
         },
         62705},
        {[](QWidget* d) {
             KitType(d, 2082, "Spam;Offer");
             KitSetChecked(d, 1269, true);
         },
         61587},
        {[](QWidget* d) { KitType(d, 1303, "NoAt"); }, 61465},
    };
    script.Then([&](CKitDialog& d) {
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 2137)->isChecked());
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 1301)->isChecked());
        EXPECT_TRUE(KitControl<QRadioButton>(&d, 1304)->isChecked());
        EXPECT_FALSE(KitControl<QTextEdit>(&d, 2082)->isEnabled());
        EXPECT_FALSE(KitControl<QPushButton>(&d, 1467)->isEnabled());
        for (const auto& check : checks) {
            check.set(&d);
            EXPECT_EQ(-1, PressButton(d, 1));
            EXPECT_EQ(KitString(check.message), messages.Last());
        }
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 1302)->isChecked());
        KitType(&d, 1303, "Boss@Main.test;copy@main.test");
        KitScreenshot(&d, "filter_rule_add");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(109, 10);
    dialog.BuildBody(request);
    EXPECT_EQ((Fields{{"filtername", "R & D"},
                      {"filterfield", "From"},
                      {"filtertype", "containnocase"},
                      {"filtercontent", B64("Spam;Offer")},
                      {"orderid", "7"},
                      {"enable", "1"},
                      {"action", "2"},
                      {"deliverto", "1"},
                      {"delivertoaddr", "boss@main.test;copy@main.test"},
                      {"continue", "1"}}),
              KitRequestFields(request.Bare()));
    EXPECT_NE(std::string::npos, request.Bare().find("R &amp; D"));
}

TEST_F(FilterTest, DiscardUnticksDeliverToOnlyWhileNoAddressIsTyped) {
    CFilterRuleDlg dialog(0);
    script.Then([&](CKitDialog& d) {
        KitSetChecked(&d, 1269, true);
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 1302)->isChecked());
        KitSetChecked(&d, 1304, true);
        EXPECT_FALSE(KitControl<QCheckBox>(&d, 1302)->isChecked());
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 1303)->isEnabled());
        KitSetChecked(&d, 1269, true);
        KitType(&d, 1303, "a@b.test");
        KitSetChecked(&d, 1268, true);
        EXPECT_TRUE(KitControl<QCheckBox>(&d, 1302)->isChecked());
        // An empty content passes with "empty".
        KitType(&d, 2080, "r");
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(109, 10);
    dialog.BuildBody(request);
    EXPECT_EQ("{BASE64}", KitRequestField(request.Bare(), "filtercontent"));
    EXPECT_EQ("1", KitRequestField(request.Bare(), "action"));
}

TEST_F(FilterTest, ACombinedRuleIsBuiltInTheCombinationDialog) {
    CFilterRuleDlg dialog(0);
    script.Then([&](CKitDialog& d) {
        KitType(&d, 2080, "combo");
        KitSelect(&d, 2051, 2);
        KitType(&d, 2082, "typed");
        KitSelect(&d, 2050, kCombinationKeyword);
        EXPECT_TRUE(KitControl<QTextEdit>(&d, 2082)->toPlainText().isEmpty());
        EXPECT_FALSE(KitControl<QComboBox>(&d, 2051)->isEnabled());
        EXPECT_TRUE(KitControl<QTextEdit>(&d, 2082)->isReadOnly());
        EXPECT_EQ(-1, PressButton(d, 1)); // no conditions yet
        EXPECT_EQ(KitString(62705), messages.Last());
        PressButton(d, 1467);
        EXPECT_EQ("From contain (match case) x", KitControl<QTextEdit>(&d, 2082)->toPlainText());
        return PressButton(d, 1);
    });
    script.Then([&](CKitDialog& d) {
        KitSelect(&d, 2051, 2);
        KitType(&d, 2082, "x");
        PressButton(d, 1463);
        return PressButton(d, 1);
    });
    ASSERT_EQ(QDialog::Accepted, KitExec(dialog));
    CAdminRequest request(109, 10);
    dialog.BuildBody(request);
    EXPECT_EQ("Combination", KitRequestField(request.Bare(), "filterfield"));
    EXPECT_EQ(B64("&;From$contain$" + B64("x")), KitRequestField(request.Bare(), "filtercontent"));
}

TEST_F(FilterTest, ModifyLoadsTheRuleAndKeepsWhatTheDialogDoesNotKnow) {
    CFilterView view(&connection);
    const std::string combination = "|;To$contain$" + B64("a") + ";Cc$empty${BASE64}";
    const std::string longText(700, 'y');
    Show(view, {{"combo", "combination", "contain", B64(combination), "1"},
                {"odd", "X-Spam", "weird", B64(longText), "2"}});
    EXPECT_EQ("To contain (match case) a | Cc empty ", view.List()->Rows()[0][3]);
    EXPECT_EQ("", view.List()->Rows()[1][1]);

    // A combined rule is sent back as loaded.
    transport.Expect("10913", CScriptedTransport::Reply(
                                  "success", "<filtername>combo</filtername><filterfield>combination</"
                                             "filterfield><filtertype>contain</filtertype><filtercontent>" +
                                                 B64(combination) +
                                                 "</filtercontent><orderid>1</orderid><enable>0</"
                                                 "enable><action>2</action><deliverto>0</deliverto>"
                                                 "<continue>0</continue>"));
    transport.Expect("10912", CScriptedTransport::Reply("success"));
    transport.Expect("10915", RuleList({}));
    script.Then([&](CKitDialog& d) {
        EXPECT_FALSE(KitControl<QLineEdit>(&d, 2080)->isEnabled());
        EXPECT_EQ("To contain (match case) a | Cc empty ", KitControl<QTextEdit>(&d, 2082)->toPlainText());
        KitScreenshot(&d, "filter_rule_edit");
        return PressButton(d, 1);
    });
    KitClickRow(view.List(), 0);
    view.OnModify();
    const std::string sent = transport.LastRequest("10912");
    EXPECT_EQ((Fields{{"filtername", "combo"},
                      {"filterfield", "Combination"},
                      {"filtertype", "contain"},
                      {"filtercontent", B64(combination)},
                      {"orderid", "1"},
                      {"enable", "0"},
                      {"action", "2"},
                      {"deliverto", "0"},
                      {"delivertoaddr", ""},
                      {"continue", "0"}}),
              KitRequestFields(sent));

    // An unknown keyword and type stay; a long content goes back whole.
    Show(view, {{"odd", "X-Spam", "weird", B64(longText), "2"}});
    transport.Expect("10913",
                     CScriptedTransport::Reply("success", "<filtername>odd</filtername><filterfield>X-Spam"
                                                          "</filterfield><filtertype>weird</filtertype>"
                                                          "<filtercontent>" +
                                                              B64(longText) + "</filtercontent>"));
    transport.Expect("10912", CScriptedTransport::Reply("success"));
    script.Then([&](CKitDialog& d) {
        EXPECT_EQ(-1, KitControl<QComboBox>(&d, 2050)->currentIndex());
        return PressButton(d, 1);
    });
    KitClickRow(view.List(), 0);
    view.OnModify();
    EXPECT_EQ("X-Spam", KitRequestField(transport.LastRequest("10912"), "filterfield"));
    EXPECT_EQ("weird", KitRequestField(transport.LastRequest("10912"), "filtertype"));
    EXPECT_EQ(B64(longText), KitRequestField(transport.LastRequest("10912"), "filtercontent"));
}

TEST_F(FilterTest, AFailedGetOpensNoDialog) {
    CFilterView view(&connection);
    Show(view, {{"a", "From", "empty", "", "1"}});
    const struct {
        std::string reply;
        QString message;
    } cases[] = {
        {"", KitString(61451)},
        {"<protocol><filtername>a</filtername></protocol>", KitString(61451)},
        {CScriptedTransport::Reply("The record didn't find!"), "The record didn't find!"},
    };
    for (const auto& c : cases) {
        transport.Expect("10913", c.reply);
        KitClickRow(view.List(), 0);
        view.OnModify();
        EXPECT_EQ(c.message, messages.Last());
    }
    EXPECT_EQ(0, script.Opened());
    EXPECT_EQ(0, transport.Count("10912"));
}

TEST_F(FilterTest, RowsFollowTheOrderNumbersAndShowDecodedContents) {
    CFilterView view(&connection);
    // No number: the counter; 5 raises it, so the next without one also gets 5.
    Show(view, {{"n0", "From", "empty", "", ""},
                {"third", "subject", "contain", B64("Grüße"), "9", "0", "0"},
                {"n1", "To", "missing", "plain", ""},
                {"five", "Cc", "equal", "x", "5"},
                {"alsofive", "Header", "notequalnocase", "y", ""}});
    // n0 0, third 9, n1 10, five 5, alsofive 11.
    EXPECT_EQ((QStringList{"n0", "five", "third", "n1", "alsofive"}), Names(view));
    EXPECT_EQ((QStringList{"third", "Subject", "contain (match case)", "Grüße", "Disabled", "Break"}),
              view.List()->Rows()[2]);
    EXPECT_EQ("plain", view.List()->Rows()[3][3]);
    EXPECT_EQ((QStringList{"n0", "five", "third", "n1", "alsofive"}), [&] {
        QStringList names;
        for (const FilterRuleItem& rule : view.Rules())
            names << QString::fromStdString(rule.name);
        return names;
    }());
    KitScreenshot(&view, "filter_list");

    // A refused list keeps the rows.
    transport.Expect("10915", CScriptedTransport::Reply("The database can't open!"));
    view.Refresh();
    EXPECT_EQ("The database can't open!", messages.Last());
    EXPECT_EQ(5, view.List()->RowCount());
    transport.Expect("10915", "");
    view.Refresh();
    EXPECT_EQ(KitString(61451), messages.Last());
    EXPECT_EQ(5, view.List()->RowCount());
}

TEST_F(FilterTest, UpAndDownMoveRulesEvenWithEqualNumbers) {
    CFilterView view(&connection);
    Show(view,
         {{"a", "From", "empty", "", "3"}, {"b", "From", "empty", "", "3"}, {"c", "From", "empty", "", "3"}});
    transport.SetDefaultReply(CScriptedTransport::Reply("success"));
    KitClickRow(view.List(), 2);
    view.OnUp();
    // b and c get 4 and 5 first, then c and b change places.
    EXPECT_EQ((Fields{{"item", "<filtername>b</filtername><orderid>4</orderid>"},
                      {"item", "<filtername>c</filtername><orderid>5</orderid>"}}),
              KitRequestFields(transport.Requests()[1]));
    EXPECT_EQ((Fields{{"item", "<filtername>c</filtername><orderid>4</orderid>"},
                      {"item", "<filtername>b</filtername><orderid>5</orderid>"}}),
              KitRequestFields(transport.Requests()[2]));
    EXPECT_EQ((QStringList{"a", "c", "b"}), Names(view));
    EXPECT_EQ((QList<int>{1}), view.List()->SelectedRows());
    transport.Clear();
    KitControl<QPushButton>(&view, 1408)->click();
    EXPECT_EQ((QStringList{"c", "a", "b"}), Names(view));
    EXPECT_EQ((Fields{{"item", "<filtername>c</filtername><orderid>3</orderid>"},
                      {"item", "<filtername>a</filtername><orderid>4</orderid>"}}),
              KitRequestFields(transport.Requests().at(0)));
    // First row up, two rows selected: nothing is sent.
    transport.Clear();
    view.OnUp();
    KitClickRow(view.List(), 1);
    KitClickRow(view.List(), 2, true);
    view.OnDown();
    EXPECT_TRUE(transport.Requests().empty());
    // A refused move changes nothing and says nothing.
    KitClickRow(view.List(), 1);
    transport.Expect("10914", CScriptedTransport::Reply("failure"));
    view.OnDown();
    EXPECT_EQ((QStringList{"c", "a", "b"}), Names(view));
    EXPECT_TRUE(messages.boxes.empty());
    transport.Expect("10914", CScriptedTransport::Reply("success"));
    view.OnDown();
    EXPECT_EQ((QStringList{"c", "b", "a"}), Names(view));
}

TEST_F(FilterTest, AddProposesTheNextNumberAndReportsRefusals) {
    CFilterView view(&connection);
    const struct {
        std::vector<Rule> rules;
        std::string order;
    } cases[] = {
        {{}, "0"},
        {{{"a", "From", "empty", "", "4"}, {"b", "From", "empty", "", "9"}}, "10"},
    };
    for (const auto& c : cases) {
        Show(view, c.rules);
        script.Then([](CKitDialog& d) {
            KitType(&d, 2080, "new");
            return PressButton(d, 1);
        });
        transport.Expect("10910", CScriptedTransport::Reply("The record has existed"));
        view.OnAdd();
        EXPECT_EQ(c.order, KitRequestField(transport.LastRequest("10910"), "orderid"));
        EXPECT_EQ(KitString(61464), messages.Last());
    }
    // At the top of the range the rules are numbered again from 0 first, so the new one is last.
    Show(view, {{"a", "From", "empty", "", "7"}, {"b", "From", "empty", "", "2147483647"}});
    transport.SetDefaultReply(CScriptedTransport::Reply("success"));
    script.Then([](CKitDialog& d) {
        KitType(&d, 2080, "new");
        return PressButton(d, 1);
    });
    view.OnAdd();
    EXPECT_EQ((Fields{{"item", "<filtername>a</filtername><orderid>0</orderid>"},
                      {"item", "<filtername>b</filtername><orderid>1</orderid>"}}),
              KitRequestFields(transport.LastRequest("10914")));
    EXPECT_EQ("2", KitRequestField(transport.LastRequest("10910"), "orderid"));

    // Delete: one request with every selected name; no result is 61451.
    Show(view, {{"a", "From", "empty", "", "1"}, {"b", "From", "empty", "", "2"}});
    KitClickRow(view.List(), 0);
    KitClickRow(view.List(), 1, true);
    transport.Expect("10911", "<protocol></protocol>");
    view.OnDelete();
    EXPECT_EQ((Fields{{"filtername", "a"}, {"filtername", "b"}}),
              KitRequestFields(transport.LastRequest("10911")));
    EXPECT_EQ(KitString(61451), messages.Last());
}

} // namespace
