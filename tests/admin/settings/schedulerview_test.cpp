// The scheduler view and its task dialogs offscreen against the scripted transport: rows,
// the task body element by element, the checks, intervals shown in the unit that holds them,
// unknown actions refused, once tasks in local time and the time span.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QTimeEdit>

#include <cstdlib>
#include <ctime>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/schedulerview.h"
#include "admin/settings/settingsviews.h"
#include "admin/settings/taskdialogs.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string TaskReply(const std::string& elements) {
    return CScriptedTransport::Reply("success", elements);
}

class ScheduleViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    void Load(const std::string& items) {
        transport.Expect("11115", CScriptedTransport::Reply("success", items));
        view.Refresh();
        view.resize(600, 300);
        view.show();
        QApplication::processEvents();
    }
    // Opens "Edit Task" on the only row with the task's get reply and runs the step.
    void Modify(const std::string& task, std::function<int(CKitDialog&)> step) {
        Load("<item><name>t</name><action>0</action><enable>1</enable></item>");
        KitClickRow(view.List(), 0);
        transport.Expect("11113", TaskReply(task));
        script.Then(std::move(step));
        view.OnModify();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CScheduleView view{&connection};
};

TEST_F(ScheduleViewTest, RowsShowTheActionAndStatusOfEachTask) {
    Load("<item><name>b</name><action>4</action><enable>1</enable></item>"
         "<item><name>a &amp; c</name><action>6</action><enable>2</enable></item>"
         "<item><name>d</name><action>-1</action><enable></enable></item>"
         "<item><name>e</name><action>abc</action></item>");
    EXPECT_EQ((QList<QStringList>{{"a & c", "error action", "Disabled"},
                                  {"b", KitString(61455), "Enable"},
                                  {"d", "error action", "Disabled"},
                                  {"e", KitString(61452), "Disabled"}}),
              view.List()->Rows());
    KitScreenshot(&view, "scheduler_list");
    EXPECT_FALSE(view.List()->header()->sectionsClickable());

    // Delete: one request with every selected name, escaped.
    view.List()->SelectRows({0, 1, 2});
    messages.answers = {QMessageBox::Ok};
    transport.Expect("11111", CScriptedTransport::Reply("success"));
    view.OnDelete();
    EXPECT_EQ((Fields{{"name", "a & c"}, {"name", "b"}, {"name", "d"}}),
              KitRequestFields(transport.LastRequest("11111")));
    EXPECT_NE(std::string::npos, transport.LastRequest("11111").find("<name>a &amp; c</name>"));
}

TEST_F(ScheduleViewTest, AddSendsEveryElementInOrder) {
    Load("");
    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 2100, "every & 90s");
        KitControl<QRadioButton>(&dialog, 2104)->click();
        KitType(&dialog, 2105, "90");
        KitSelect(&dialog, 1158, 3); // seconds
        KitControl<QRadioButton>(&dialog, 2114)->click();
        KitType(&dialog, 2109, "45");
        KitSetChecked(&dialog, 1492, false);
        KitScreenshot(&dialog, "scheduler_add");
        return PressButton(dialog, 1);
    });
    transport.Expect("11110", CScriptedTransport::Reply("success"));
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_EQ((Fields{{"name", "every & 90s"},
                      {"useras", "0"},
                      {"closeras", "0"},
                      {"enable", "1"},
                      {"type", "1"},
                      {"actiontime", "90"},
                      {"lastruntime", ""},
                      {"deaddays", "45"},
                      {"action", "4"},
                      {"starttime", ""},
                      {"endtime", ""},
                      {"workday", ""},
                      {"folder", "101111"},
                      {"unused", "0"}}),
              KitRequestFields(transport.LastRequest("11110")));
    EXPECT_EQ(2, transport.Count("11115")); // refreshed after the add

    // A refused add is reported without the server's text and refreshes nothing.
    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 2100, "x");
        return PressButton(dialog, 1);
    });
    transport.Expect("11110", CScriptedTransport::Reply("The record has existed"));
    view.OnAdd();
    EXPECT_EQ((QStringList{KitString(KitText::OperationFailed)}), messages.Texts());
    EXPECT_EQ(2, transport.Count("11115"));
}

TEST_F(ScheduleViewTest, TheTaskChecksKeepTheDialogOpen) {
    struct Case {
        const char* name;
        bool repeat;
        const char* every;
        int action; // radio id
        const char* days;
        int message;
    };
    const Case cases[] = {
        {"", false, "", 2110, "", 61411},   {"a<b", false, "", 2110, "", 61466},
        {"t", true, "", 2110, "", 61544},   {"t", true, "0", 2110, "", 90911},
        {"t", true, "5", 2114, "0", 61581}, {"t", true, "5", 2216, "", 61580},
    };
    Load("");
    for (const Case& c : cases) {
        messages.Clear();
        script.Then([&](CKitDialog& dialog) {
            KitType(&dialog, 2100, c.name);
            if (c.repeat)
                KitControl<QRadioButton>(&dialog, 2104)->click();
            KitType(&dialog, 2105, c.every);
            KitControl<QRadioButton>(&dialog, c.action)->click();
            KitType(&dialog, c.action == 2114 ? 2109 : 2033, c.days);
            EXPECT_EQ(-1, PressButton(dialog, 1)) << c.message;
            return PressButton(dialog, 2);
        });
        view.OnAdd();
        EXPECT_EQ((QStringList{KitString(c.message)}), messages.Texts());
        EXPECT_EQ(QMessageBox::Warning, messages.boxes.back().icon);
    }
    EXPECT_EQ(0, transport.Count("11110"));
}

TEST_F(ScheduleViewTest, OpeningAndSavingUnchangedKeepsTheIntervalExactly) {
    struct Case {
        const char* stored;
        const char* shown;
        int unit;
    };
    const Case cases[] = {
        {"90", "90", 3}, {"8640000", "100", 0}, {"7200", "2", 1}, {"1800", "30", 2}, {"100000", "100000", 3}};
    for (const Case& c : cases) {
        Modify(std::string(
                   "<name>t</name><useras>1</useras><closeras>0</closeras><enable>0</enable><type>1</type>"
                   "<actiontime>") +
                   c.stored +
                   "</actiontime><lastruntime>1700000000</lastruntime><action>1</action><starttime>8:00</"
                   "starttime>"
                   "<endtime>17:00</endtime><workday>0111110</workday><folder>10</folder><unused>1</unused>",
               [&](CKitDialog& dialog) {
                   EXPECT_EQ(c.shown, KitControl<QLineEdit>(&dialog, 2105)->text()) << c.stored;
                   EXPECT_EQ(c.unit, KitControl<QComboBox>(&dialog, 1158)->currentIndex()) << c.stored;
                   EXPECT_FALSE(KitControl<QLineEdit>(&dialog, 2100)->isEnabled());
                   return PressButton(dialog, 1);
               });
        transport.Expect("11112", CScriptedTransport::Reply("success"));
        EXPECT_EQ((Fields{{"name", "t"},
                          {"useras", "1"},
                          {"closeras", "0"},
                          {"enable", "0"},
                          {"type", "1"},
                          {"actiontime", c.stored},
                          {"lastruntime", "1700000000"},
                          {"action", "1"},
                          {"starttime", "8:00"},
                          {"endtime", "17:00"},
                          {"workday", "0111110"},
                          {"folder", "101111"},
                          {"unused", "1"}}),
                  KitRequestFields(transport.LastRequest("11112")));
    }
}

TEST_F(ScheduleViewTest, AnUnknownActionMustBeChosenAndAFailedGetOpensNoDialog) {
    for (const char* action : {"7", "abc", "-1", ""}) {
        messages.Clear();
        transport.Clear();
        Modify(std::string("<name>t</name><type>1</type><actiontime>60</actiontime><action>") + action +
                   "</action>",
               [](CKitDialog& dialog) {
                   EXPECT_EQ(-1, PressButton(dialog, 1));
                   return PressButton(dialog, 2);
               });
        EXPECT_EQ((QStringList{KitString(90910)}), messages.Texts()) << action;
        EXPECT_EQ(0, transport.Count("11112"));
    }
    // Chosen by the administrator, it is saved.
    Modify("<name>t</name><type>1</type><actiontime>60</actiontime><action>9</action>",
           [](CKitDialog& dialog) {
               KitControl<QRadioButton>(&dialog, 2216)->click();
               return PressButton(dialog, 1);
           });
    EXPECT_EQ("5", KitRequestField(transport.LastRequest("11112"), "action"));

    const int opened = script.Opened();
    messages.Clear();
    Load("<item><name>t</name></item>");
    KitClickRow(view.List(), 0);
    transport.Expect("11113", CScriptedTransport::Reply("The record didn't find!"));
    view.OnModify();
    EXPECT_EQ(opened, script.Opened());
    EXPECT_EQ((QStringList{"The record didn't find!"}), messages.Texts());
}

// A once task's moment is the local time on the pickers, with the offset of that day.
TEST_F(ScheduleViewTest, AOnceTaskIsStoredAsTheLocalMomentOfItsDay) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    struct Case {
        QDate date;
        QTime time;
        int64_t utc; // the moment in seconds since 1970
    };
    const Case cases[] = {
        {QDate(2026, 7, 1), QTime(12, 0, 0), 1782900000},   // summer time: 10:00 UTC
        {QDate(2026, 1, 15), QTime(12, 0, 30), 1768474830}, // standard time: 11:00:30 UTC
    };
    const bool berlin = QDateTime(QDate(2026, 7, 1), QTime(12, 0), ::Qt::LocalTime).offsetFromUtc() == 7200;
    if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
        EXPECT_TRUE(berlin);
    for (const Case& c : cases) {
        Load("");
        script.Then([&](CKitDialog& dialog) {
            KitType(&dialog, 2100, "once");
            KitControl<QDateEdit>(&dialog, 1001)->setDate(c.date);
            KitControl<QTimeEdit>(&dialog, 1002)->setTime(c.time);
            return PressButton(dialog, 1);
        });
        transport.Expect("11110", CScriptedTransport::Reply("success"));
        view.OnAdd();
        const std::string sent = KitRequestField(transport.LastRequest("11110"), "actiontime");
        EXPECT_EQ("0", KitRequestField(transport.LastRequest("11110"), "type"));
        if (berlin)
            EXPECT_EQ(std::to_string(c.utc), sent);
        // Opened again, the pickers show the same local moment and save it unchanged.
        Modify("<name>once</name><type>0</type><actiontime>" + sent + "</actiontime><action>0</action>",
               [&](CKitDialog& dialog) {
                   EXPECT_EQ(c.date, KitControl<QDateEdit>(&dialog, 1001)->date());
                   EXPECT_EQ(c.time, KitControl<QTimeEdit>(&dialog, 1002)->time());
                   EXPECT_EQ("", KitControl<QLineEdit>(&dialog, 2105)->text());
                   return PressButton(dialog, 1);
               });
        EXPECT_EQ(sent, KitRequestField(transport.LastRequest("11112"), "actiontime"));
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ScheduleViewTest, TheTimeSpanRefusesAnEndBeforeTheStart) {
    CTimeSpanDlg shortDays({"", "", "011"});
    KitExec(shortDays); // no step: cancelled, but initialised
    for (int id : {1290, 1292, 1293, 1287, 1294, 1289, 1288})
        EXPECT_TRUE(KitControl<QCheckBox>(&shortDays, id)->isChecked());

    struct Case {
        int start, end;
        bool accepted;
    };
    for (const Case& c : {Case{9, 8, false}, Case{8, 8, true}, Case{0, 24, true}}) {
        messages.Clear();
        CTimeSpanDlg dialog({"8:00", "17:00", "1111111"});
        script.Then([&](CKitDialog& d) {
            KitSelect(&d, 1291, c.start);
            KitSelect(&d, 1154, c.end);
            KitSetChecked(&d, 1290, false);
            const int result = PressButton(d, 1);
            KitScreenshot(&d, "scheduler_timespan");
            return result < 0 ? PressButton(d, 2) : result;
        });
        EXPECT_EQ(c.accepted ? QDialog::Accepted : QDialog::Rejected, KitExec(dialog));
        EXPECT_EQ(c.accepted ? QStringList{} : QStringList{KitString(62704)}, messages.Texts());
        if (c.accepted) {
            EXPECT_EQ(QString("%1:00").arg(c.start), dialog.span.starttime);
            EXPECT_EQ("0111111", dialog.span.workday);
        }
    }
}

} // namespace
