// The scheduler view against the real server: a task repeating every 90 seconds is stored as
// 90 in scheduler.cfg, shown again as 90 seconds, saved unchanged and deleted.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/schedulerview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// The stored item holding the name, or "" when there is none.
std::string StoredTask(const std::string& file, const std::string& name) {
    const size_t at = file.find("<name>" + name + "</name>");
    if (at == std::string::npos)
        return {};
    const size_t begin = file.rfind("<item>", at);
    return file.substr(begin, file.find("</item>", at) - begin);
}

class SchedulerLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterSettingsViews();
        server = new adminpeers::DorvexServer;
        server->Write("scheduler.cfg", "<database>\r\n<scheduler>\r\n</scheduler>\r\n</database>\r\n");
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    }
};

TEST_F(SchedulerLiveTest, ATaskOfNinetySecondsStaysNinetySecondsThroughTheView) {
    CScheduleView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();

    script.Then([](CKitDialog& dialog) {
        KitType(&dialog, 2100, "Pull & send");
        KitControl<QRadioButton>(&dialog, 2104)->click();
        KitType(&dialog, 2105, "90");
        KitSelect(&dialog, 1158, 3);
        return PressButton(dialog, 1);
    });
    view.OnAdd();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    std::string task = StoredTask(server->Read("scheduler.cfg"), "Pull &amp; send");
    ASSERT_FALSE(task.empty()) << server->Read("scheduler.cfg");
    EXPECT_NE(std::string::npos, task.find("<actiontime>90</actiontime>")) << task;
    EXPECT_NE(std::string::npos, task.find("<type>1</type>")) << task;
    ASSERT_EQ(1, view.List()->RowCount());
    EXPECT_EQ((QStringList{"Pull & send", KitString(61452), "Enable"}), view.List()->Rows().front());
    view.resize(600, 260);
    KitScreenshot(&view, "scheduler_list_live");

    // Opened again it shows 90 seconds; saved unchanged apart from the switch it stays 90.
    KitClickRow(view.List(), 0);
    script.Then([](CKitDialog& dialog) {
        EXPECT_EQ("90", KitControl<QLineEdit>(&dialog, 2105)->text());
        EXPECT_EQ(3, KitControl<QComboBox>(&dialog, 1158)->currentIndex());
        KitSetChecked(&dialog, 2137, false);
        return PressButton(dialog, 1);
    });
    view.OnModify();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    task = StoredTask(server->Read("scheduler.cfg"), "Pull &amp; send");
    EXPECT_NE(std::string::npos, task.find("<actiontime>90</actiontime>")) << task;
    EXPECT_NE(std::string::npos, task.find("<enable>0</enable>")) << task;
    EXPECT_EQ("Disabled", view.List()->Rows().front()[2]);

    view.List()->SelectRows({0});
    messages.answers = {QMessageBox::Ok};
    view.OnDelete();
    EXPECT_TRUE(StoredTask(server->Read("scheduler.cfg"), "Pull &amp; send").empty());
    EXPECT_EQ(0, view.List()->RowCount());
}

} // namespace
