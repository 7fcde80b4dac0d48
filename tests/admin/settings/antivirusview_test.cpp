// The anti-virus view and its attachment filter offscreen against the scripted transport:
// what a load shows, the exact 125.14 body, the checks, the per-product edits, the virus test
// and the safe forms (no save after a failed load, a stored product kept as stored).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTest>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/antivirusview.h"
#include "admin/settings/attachfilter.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

const char* kEngines =
    "<antivirusengine>"
    "<item><name>Zeta Scan</name><exepath>/opt/zeta</exepath><commandline>zeta %TEMPDIR%"
    "</commandline><found>FOUND</found><notfound>OK</notfound></item>"
    "<item><name>ClamAV</name><exepath>/usr/bin/clamscan</exepath><commandline>-r %TEMPDIR%"
    "</commandline><found>Infected files: 1</found><notfound>Infected files: 0</notfound></item>"
    "</antivirusengine>"
    "<antivirusapi><item><name>Lib A</name><dllpath>/opt/liba.so</dllpath></item></antivirusapi>";

std::string SetupReply(const std::string& setup, const std::string& rest = kEngines) {
    return CScriptedTransport::Reply("success", "<antivirussetup>" + setup + "</antivirussetup>" + rest);
}

QStringList Entries(QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

class AntiVirusViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    QWidget* Engine() { return view.Page(0); }
    QWidget* Filter() { return view.Page(1); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CFakeConnection connection;
    CAntiVirusView view{&connection};
};

TEST_F(AntiVirusViewTest, LoadShowsTheSettingsAndApplySendsTheWholeBodyInOrder) {
    transport.Expect("12513",
                     SetupReply("<active>1</active><usetype>0</usetype><name>ClamAV</name>"
                                "<exepath>/usr/bin/clamscan</exepath><commandline>-r %TEMPDIR%</commandline>"
                                "<found>F</found><notfound>N</notfound><scanmaxsize>2048</scanmaxsize>"
                                "<extractattach>2</extractattach><attachfilter>1</attachfilter>"
                                "<maxattachnum>5</maxattachnum><filtermaxsize>99</filtermaxsize>"
                                "<notifysender>0</notifysender><notifypostmaster>1</notifypostmaster>"
                                "<action>1</action>",
                                std::string(kEngines) +
                                    "<attachfilefilter><item><enable>1</enable><pattern>*.exe</pattern>"
                                    "<filtertype>0</filtertype><description>programs</description></item>"
                                    "<item><enable>0</enable><pattern>audio/x-wav</pattern><filtertype>2"
                                    "</filtertype><description></description></item></attachfilefilter>"));
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    EXPECT_FALSE(view.IsModified());
    auto* products = KitControl<QComboBox>(Engine(), 1125);
    EXPECT_EQ((QStringList{"ClamAV", "Zeta Scan"}), Entries(products)); // sorted
    EXPECT_EQ("ClamAV", products->currentText());
    EXPECT_EQ("30", KitControl<QLineEdit>(Engine(), 1506)->text());   // no waittimeout: method 0 default
    EXPECT_FALSE(KitControl<QCheckBox>(Engine(), 1133)->isChecked()); // "2" is not on
    EXPECT_TRUE(KitControl<QComboBox>(Engine(), 1125)->isEnabled());
    EXPECT_FALSE(KitControl<QComboBox>(Engine(), 1132)->isEnabled());
    auto* list = static_cast<CAttachFilterPage*>(view.Page(1))->List();
    ASSERT_EQ(2, list->rowCount());
    EXPECT_EQ("MIME Type", list->CellText(1, 1));

    KitType(Engine(), 1507, "4096");
    ASSERT_TRUE(view.IsModified());
    transport.Expect("12514", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    EXPECT_FALSE(view.IsModified());
    const auto fields = KitRequestFields(transport.LastRequest("12514"));
    ASSERT_EQ(3u, fields.size());
    EXPECT_EQ("antivirusengine", fields[0].first);
    // The table goes back in the order received.
    EXPECT_EQ(
        "<item><name>Zeta Scan</name><exepath>/opt/zeta</exepath><commandline>zeta %TEMPDIR%</commandline>"
        "<found>FOUND</found><notfound>OK</notfound></item><item><name>ClamAV</name><exepath>/usr/bin/"
        "clamscan</exepath><commandline>-r %TEMPDIR%</commandline><found>Infected files: 1</found><notfound>"
        "Infected files: 0</notfound></item>",
        fields[0].second);
    EXPECT_EQ("attachfilefilter", fields[1].first);
    EXPECT_EQ(
        "<item><enable>1</enable><pattern>*.exe</pattern><filtertype>0</filtertype><description>programs"
        "</description></item><item><enable>0</enable><pattern>audio/x-wav</pattern><filtertype>1</"
        "filtertype>"
        "<description></description></item>",
        fields[1].second);
    EXPECT_EQ("antivirussetup", fields[2].first);
    EXPECT_EQ(
        "<active>1</active><extractattach>0</extractattach><scanmaxsize>4096</scanmaxsize><waittimeout>30"
        "</waittimeout><usetype>0</usetype><nameapi></nameapi><apidllpath></apidllpath><name>ClamAV</name>"
        "<exepath>/usr/bin/clamscan</exepath><commandline>-r %TEMPDIR%</commandline><found>F</found>"
        "<notfound>N</notfound><attachfilter>1</attachfilter><maxattachnum>5</maxattachnum><filtermaxsize>99"
        "</filtermaxsize><antivirusnotify>1</antivirusnotify><filterattachnotify>1</filterattachnotify>"
        "<notifypostmaster>1</notifypostmaster><notifysender>0</notifysender><notifyreceiver>0</"
        "notifyreceiver>"
        "<action>1</action>",
        fields[2].second);
    view.resize(640, 620);
    KitScreenshot(&view, "antivirus_engine");
    view.SelectPage(1);
    KitScreenshot(&view, "antivirus_attachfilter");
    view.SelectPage(2);
    KitScreenshot(&view, "antivirus_action");
}

TEST_F(AntiVirusViewTest, AStoredProductThatNoEntryEqualsIsKeptAsStored) {
    // "Clam" only begins "ClamAV": it must not turn into ClamAV on the next save.
    transport.Expect(
        "12513", SetupReply("<active>1</active><name>Clam</name><nameapi>Lib</nameapi><usetype>1</usetype>"));
    view.Refresh();
    EXPECT_EQ("Clam", KitControl<QComboBox>(Engine(), 1125)->currentText());
    EXPECT_EQ("Lib", KitControl<QComboBox>(Engine(), 1132)->currentText());
    KitType(Engine(), 1507, "1");
    transport.Expect("12514", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    const std::string setup = KitRequestField(transport.LastRequest("12514"), "antivirussetup");
    EXPECT_NE(std::string::npos, setup.find("<nameapi>Lib</nameapi>")) << setup;
    EXPECT_NE(std::string::npos, setup.find("<name>Clam</name>")) << setup;
}

TEST_F(AntiVirusViewTest, AfterAFailedLoadNothingCanBeSaved) {
    transport.Expect("12513", CScriptedTransport::Reply("Read anti-virus config file error!"));
    view.Refresh();
    EXPECT_EQ((QStringList{"Read anti-virus config file error!"}), messages.Texts());
    EXPECT_FALSE(view.Tabs()->isEnabled());
    view.MarkModified();
    EXPECT_FALSE(view.Apply());
    EXPECT_EQ(0, transport.Count("12514"));

    // A load that succeeds makes the view usable again; a later failed load locks it again.
    transport.Expect("12513", SetupReply("<active>0</active>"));
    view.Refresh();
    EXPECT_TRUE(view.Tabs()->isEnabled());
    transport.Expect("12513", std::string());
    view.Refresh();
    EXPECT_FALSE(view.Tabs()->isEnabled());
    EXPECT_FALSE(view.IsModified());
}

TEST_F(AntiVirusViewTest, TheCommandLineChecksRunOnlyForTheCommandLineMethod) {
    struct Case {
        int method;
        const char* commandLine;
        const char* exePath;
        QString message; // empty: sent
    };
    const Case cases[] = {
        {0, "", "/bin/x", KitString(61599)},
        {0, "", "", KitString(61599)},
        {0, "x", "", KitString(61598)},
        {0, "x", "/bin/x", {}},
        {1, "", "", {}},
        {2, "", "", {}},
    };
    for (const Case& c : cases) {
        transport.Expect("12513", SetupReply("<active>1</active>", ""));
        view.Refresh();
        view.SelectPage(2);
        KitControl<QRadioButton>(Engine(), c.method == 0 ? 1152 : c.method == 1 ? 1151 : 1153)->click();
        KitType(Engine(), 1128, c.commandLine);
        KitType(Engine(), 1127, c.exePath);
        messages.Clear();
        transport.Clear();
        transport.Expect("12514", CScriptedTransport::Reply("success"));
        const bool sent = view.Apply();
        EXPECT_EQ(c.message.isEmpty(), sent) << c.method << c.commandLine;
        EXPECT_EQ(c.message.isEmpty() ? QStringList{} : QStringList{c.message}, messages.Texts());
        if (!sent) {
            EXPECT_EQ(0, view.Tabs()->currentIndex());
            EXPECT_EQ(QMessageBox::Warning, messages.boxes.back().icon);
            EXPECT_TRUE(view.IsModified());
        }
    }
    // Method 2 measures the wait in milliseconds and starts at 300.
    KitControl<QRadioButton>(Engine(), 1153)->click();
    EXPECT_EQ("300", KitControl<QLineEdit>(Engine(), 1506)->text());
    EXPECT_EQ(KitString(62902), KitControl<QLabel>(Engine(), 1510)->text());
}

// The server's reason for refusing a scanner path, and its warning that a saved scanner cannot
// scan a clean message, are shown as written; a bare refusal keeps the usual message.
TEST_F(AntiVirusViewTest, ApplyShowsWhyTheServerRefusedAPathAndWarnsOfAScannerThatCannotScan) {
    const std::string folder = "the anti-virus program /usr/bin is a folder: set the scanner program itself, "
                               "such as /usr/bin/clamscan";
    const std::string warning =
        "The settings are saved, but the anti-virus scanner cannot scan a clean test "
        "message, so mail will wait unscanned: anti-virus program failed (exit code 2)";
    struct Case {
        std::string reply;
        bool saved;
        QString message;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {CScriptedTransport::Reply(folder), false, QString::fromStdString(folder), QMessageBox::Warning},
        {CScriptedTransport::Reply("failure"), false, KitString(KitText::OperationFailed),
         QMessageBox::Critical},
        {CScriptedTransport::Reply("success", "<warning>" + warning + "</warning>"), true,
         QString::fromStdString(warning), QMessageBox::Warning},
        {CScriptedTransport::Reply("success"), true, {}, QMessageBox::NoIcon},
    };
    for (const Case& c : cases) {
        transport.Expect("12513", SetupReply("<active>0</active><usetype>0</usetype>"));
        view.Refresh();
        view.SelectPage(2);
        KitControl<QCheckBox>(Engine(), 1129)->click();
        KitType(Engine(), 1128, "--no-summary -r %TEMPDIR%");
        KitType(Engine(), 1127, "/usr/bin");
        messages.Clear();
        transport.Expect("12514", c.reply);
        EXPECT_EQ(c.saved, view.Apply()) << c.reply;
        EXPECT_EQ(c.message.isEmpty() ? QStringList{} : QStringList{c.message}, messages.Texts()) << c.reply;
        if (!c.message.isEmpty())
            EXPECT_EQ(c.icon, messages.boxes.back().icon) << c.reply;
        EXPECT_EQ(!c.saved, view.IsModified()) << c.reply;
        if (c.message == QString::fromStdString(folder))
            EXPECT_EQ(0, view.Tabs()->currentIndex());
    }
}

TEST_F(AntiVirusViewTest, EachProductKeepsItsOwnEditsUntilApplyAndResetDropsThem) {
    transport.Expect("12513",
                     SetupReply("<active>1</active><name>ClamAV</name><exepath>/usr/bin/clamscan</exepath>"
                                "<commandline>-r %TEMPDIR%</commandline>"));
    view.Refresh();
    auto* products = KitControl<QComboBox>(Engine(), 1125);
    auto* commandLine = KitControl<QLineEdit>(Engine(), 1128);
    QTest::keyClicks(commandLine, " --edited");
    products->setCurrentIndex(products->findText("Zeta Scan"));
    EXPECT_EQ("zeta %TEMPDIR%", commandLine->text());
    products->setCurrentIndex(products->findText("ClamAV"));
    EXPECT_EQ("-r %TEMPDIR% --edited", commandLine->text());
    transport.Expect("12514", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    EXPECT_NE(
        std::string::npos,
        KitRequestField(transport.LastRequest("12514"), "antivirusengine").find("-r %TEMPDIR% --edited"));

    transport.Expect(
        "12513", SetupReply("<active>1</active><name>ClamAV</name><commandline>-r %TEMPDIR%</commandline>"));
    view.Reset();
    products->setCurrentIndex(products->findText("Zeta Scan"));
    products->setCurrentIndex(products->findText("ClamAV"));
    EXPECT_EQ("-r %TEMPDIR%", commandLine->text());
}

// "Browse..." asks for a program (a dialog that shows executables of any name, tested with the
// kit) and puts the chosen one into the path and into the selected product.
TEST_F(AntiVirusViewTest, BrowseTakesTheChosenProgramIntoThePathAndTheProduct) {
    transport.Expect("12513",
                     SetupReply("<active>1</active><usetype>0</usetype><name>Zeta Scan</name>"
                                "<exepath>/opt/zeta</exepath><commandline>zeta %TEMPDIR%</commandline>"));
    view.Refresh();
    CScriptedFileDialogs dialogs;
    dialogs.files = {"/usr/bin/clamscan", ""};
    auto* browse = KitControl<QPushButton>(Engine(), 1126);
    ASSERT_TRUE(browse->isEnabled());
    browse->click();
    EXPECT_EQ(1, dialogs.programsAsked);
    EXPECT_EQ("/usr/bin/clamscan", KitControl<QLineEdit>(Engine(), 1127)->text());
    EXPECT_TRUE(view.IsModified());
    // Cancelled: the path stays.
    browse->click();
    EXPECT_EQ(2, dialogs.programsAsked);
    EXPECT_EQ("/usr/bin/clamscan", KitControl<QLineEdit>(Engine(), 1127)->text());
    transport.Expect("12514", CScriptedTransport::Reply("success"));
    ASSERT_TRUE(view.Apply());
    EXPECT_NE(std::string::npos, KitRequestField(transport.LastRequest("12514"), "antivirusengine")
                                     .find("<name>Zeta Scan</name><exepath>/usr/bin/clamscan</exepath>"));
}

TEST_F(AntiVirusViewTest, TheVirusTestAsksAboutUnsavedChangesAndReportsEachResult) {
    struct Case {
        std::string reply;
        int message;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {CScriptedTransport::Reply("success"), 61606, QMessageBox::Information},
        {CScriptedTransport::Reply("failure"), 61605, QMessageBox::Critical},
        {"<protocol></protocol>", KitText::NoResponse, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        transport.Expect("12513", SetupReply("<active>1</active><usetype>2</usetype>"));
        view.Refresh();
        KitType(Engine(), 1507, "77");
        messages.Clear();
        messages.answers = {QMessageBox::Cancel};
        transport.Expect("12516", c.reply);
        KitControl<QPushButton>(Engine(), 1137)->click();
        EXPECT_EQ((QStringList{KitString(61607), KitString(c.message)}), messages.Texts());
        EXPECT_EQ(c.icon, messages.boxes.back().icon);
        EXPECT_EQ(0, transport.Count("12514")); // Cancel: the test runs on the saved settings
        EXPECT_EQ("<command>12516</command>", transport.Requests().back().substr(0, 24));
    }
    // OK saves first.
    messages.Clear();
    messages.answers = {QMessageBox::Ok};
    transport.Expect("12514", CScriptedTransport::Reply("success"));
    transport.Expect("12516", CScriptedTransport::Reply("success"));
    KitControl<QPushButton>(Engine(), 1137)->click();
    const std::vector<std::string> commands = transport.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"12514", "12516"}),
              std::vector<std::string>(commands.end() - 2, commands.end()));
}

TEST_F(AntiVirusViewTest, TheFilterListRefusesDuplicatesAndTheHeaderBoxSetsEveryEntry) {
    transport.Expect("12513", SetupReply("<attachfilter>0</attachfilter>",
                                         "<attachfilefilter><item><enable>0</enable><pattern>*.EXE</pattern>"
                                         "<filtertype>0</filtertype></item></attachfilefilter>"));
    view.Refresh();
    auto* page = static_cast<CAttachFilterPage*>(view.Page(1));
    auto addEntry = [&](int type, const QString& pattern, bool enable) {
        script.Then([=](CKitDialog& dialog) {
            KitSelect(&dialog, 2051, type);
            KitControl<QComboBox>(&dialog, 1154)->setEditText(pattern);
            KitSetChecked(&dialog, 2137, enable);
            return PressButton(dialog, 1);
        });
        page->OnAdd();
    };
    addEntry(0, "*.exe", true); // same type, other case
    EXPECT_EQ((QStringList{KitString(62790)}), messages.Texts());
    EXPECT_EQ(1u, page->Entries().size());
    EXPECT_FALSE(view.IsModified());
    addEntry(1, "*.exe", false); // other type
    ASSERT_EQ(2u, page->Entries().size());
    EXPECT_EQ(0, page->Entries()[1].enable);
    EXPECT_TRUE(view.IsModified());

    // An empty pattern keeps the dialog open.
    messages.Clear();
    script.Then([](CKitDialog& dialog) {
        KitControl<QComboBox>(&dialog, 1154)->setEditText("");
        EXPECT_EQ(-1, PressButton(dialog, 1));
        KitScreenshot(&dialog, "antivirus_filter_dialog");
        return PressButton(dialog, 2);
    });
    page->OnAdd();
    EXPECT_EQ((QStringList{KitString(62789)}), messages.Texts());

    page->List()->horizontalHeader()->sectionClicked(0);
    for (const AttachFilterItem& entry : page->Entries())
        EXPECT_EQ(1, entry.enable);
    page->List()->horizontalHeader()->sectionClicked(0);
    for (const AttachFilterItem& entry : page->Entries())
        EXPECT_EQ(0, entry.enable);

    // The row's own box sets its entry; Delete asks first.
    page->List()->item(0, 0)->setCheckState(::Qt::Checked);
    EXPECT_EQ(1, page->Entries()[0].enable);
    page->List()->selectRow(1);
    messages.answers = {QMessageBox::Cancel};
    page->OnDelete();
    EXPECT_EQ(2u, page->Entries().size());
    page->OnDelete();
    ASSERT_EQ(1u, page->Entries().size());
    EXPECT_EQ("*.EXE", page->Entries()[0].pattern);
}

} // namespace
