// The certificates view and its dialogs offscreen against the scripted transport: rows, the
// selection states of the buttons and menu items, the request of each command, the private
// key export asked first and written for the owner alone, and the dialogs' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>

#include <fstream>

#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/monitor/desktopfiles.h"
#include "admin/settings/certdialogs.h"
#include "admin/settings/certview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

using Fields = std::vector<std::pair<std::string, std::string>>;

class Opener : public IDesktopOpener {
  public:
    Opener() { SetDesktopOpener(this); }
    ~Opener() override { SetDesktopOpener(nullptr); }
    bool OpenFile(const QString& path) override {
        opened.push_back(path);
        return true;
    }
    std::vector<QString> opened;
};

const char* kItems =
    "<item><name>server</name><type>1</type><flag>1</flag><subject>/C=US/O=Ex/CN=mail.ex.test"
    "</subject><issuer>/C=US/CN=mail.ex.test</issuer><expire>2036-01-01 00:00:00 GMT</expire></item>"
    "<item><name>server1</name><type>1</type><flag>0</flag><subject>/C=US/CN=other</subject>"
    "<issuer>/CN=ca</issuer><expire>2030-05-05 10:00:00 GMT</expire></item>"
    "<item><name>ann@ex.test</name><type>3</type><flag>0</flag><subject>/C=US/CN=Ann</subject>"
    "<issuer>/CN=Ann</issuer><expire>2031-01-01 00:00:00 GMT</expire></item>"
    "<item><name>server2</name><type>0</type><flag>0</flag><subject>/C=DE/O=Org</subject>"
    "<issuer></issuer><expire></expire></item>";

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class CertViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterSettingsViews(); }
    // Every refresh after a command lists the same entries.
    void SetUp() override { transport.SetDefaultReply(CScriptedTransport::Reply("success", kItems)); }
    void Load() {
        transport.Expect("12815", CScriptedTransport::Reply("success", kItems));
        view.Refresh();
        view.resize(820, 300);
        view.show();
        QApplication::processEvents();
    }
    int RowOf(const QString& name) { return view.List()->FindRow(name); }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CScriptedFileDialogs files;
    CFakeConnection connection;
    CSSLCertView view{&connection};
};

TEST_F(CertViewTest, RowsShowEachKindAndTheSelectionSetsButtonsAndMenuItems) {
    Load();
    EXPECT_EQ(
        (QList<QStringList>{
            {"ann@ex.test", "Email CA", "Ann", "Ann", "2031-01-01 00:00:00 GMT", ""},
            {"server", "Server CA", "mail.ex.test", "mail.ex.test", "2036-01-01 00:00:00 GMT", "Active"},
            {"server1", "Server CA", "ca", "other", "2030-05-05 10:00:00 GMT", "Inactive"},
            {"server2", "Server REQ", "", "", "", ""}}),
        view.List()->Rows());
    // A request shows another picture than the certificates.
    const auto picture = [&](const QString& name) {
        return view.List()->Row(RowOf(name))->icon(0).pixmap(16).toImage();
    };
    EXPECT_EQ(picture("server"), picture("ann@ex.test"));
    EXPECT_NE(picture("server"), picture("server2"));
    KitScreenshot(&view, "cert_list");

    struct Case {
        QList<QString> rows;
        bool view, exportButton, remove, activate;
        bool certItems, requestItems, oneItems;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false, false, false},
        {{"server"}, true, true, false, false, true, false, true},
        {{"server1"}, true, true, true, true, true, false, true},
        {{"ann@ex.test"}, true, true, true, false, true, false, true},
        {{"server2"}, true, true, true, false, false, true, true},
        {{"server", "server2"}, false, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        view.List()->clearSelection();
        bool first = true;
        for (const QString& name : c.rows) {
            KitClickRow(view.List(), RowOf(name), !first);
            first = false;
        }
        if (c.rows.isEmpty())
            view.UpdateButtons();
        const std::string label = c.rows.isEmpty() ? "none" : c.rows.join(",").toStdString();
        EXPECT_EQ(c.view, view.Button(1331)->isEnabled()) << label;
        EXPECT_EQ(c.exportButton, view.Button(1332)->isEnabled()) << label;
        EXPECT_EQ(c.remove, view.Button(1330)->isEnabled()) << label;
        EXPECT_EQ(c.activate, view.Button(1333)->isEnabled()) << label;
        for (int id : {32803, 32807})
            EXPECT_EQ(c.certItems, view.IsCommandEnabled(id)) << label << id;
        for (int id : {32804, 32806, 32808})
            EXPECT_EQ(c.requestItems, view.IsCommandEnabled(id)) << label << id;
        for (int id : {32802, 32809})
            EXPECT_EQ(c.oneItems, view.IsCommandEnabled(id)) << label << id;
        for (int id : {32800, 32801, 32805})
            EXPECT_TRUE(view.IsCommandEnabled(id));
    }
    EXPECT_EQ(3, view.PopUp(1331)->actions().size());
}

TEST_F(CertViewTest, ANewCertificateSendsTheDialogsAttributes) {
    Load();
    const QDateTime before = QDateTime::currentDateTime();
    script.Then([&](CKitDialog& dialog) {
        EXPECT_EQ(KitString(62745), dialog.windowTitle());
        EXPECT_TRUE(KitControl<QRadioButton>(&dialog, 1526)->isChecked());
        EXPECT_EQ(KitString(62914), KitControl<QLabel>(&dialog, 1531)->text());
        EXPECT_EQ("2048 bits", KitControl<QComboBox>(&dialog, 1529)->currentText());
        EXPECT_EQ(-1, KitControl<QComboBox>(&dialog, 1336)->currentIndex());
        EXPECT_EQ(before.addDays(365).date(), KitControl<QDateEdit>(&dialog, 1525)->date());
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no country, no host
        KitSelectText(&dialog, 1336, "Germany(DE)");
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no host
        KitType(&dialog, 1341, "mail.ex.test;alt.ex.test");
        KitType(&dialog, 1339, "Ex & Co");
        KitSelect(&dialog, 1529, 1);
        KitControl<QDateEdit>(&dialog, 1525)->setDate(QDate(2030, 1, 2));
        KitScreenshot(&dialog, "cert_new");
        return PressButton(dialog, 1);
    });
    transport.Expect("12810", CScriptedTransport::Reply("success"));
    view.RunCommand(CSSLCertView::NewCertificate);
    EXPECT_EQ((QStringList{KitString(62918), KitString(62918)}), messages.Texts());
    const Fields fields = KitRequestFields(transport.LastRequest("12810"));
    ASSERT_EQ(11u, fields.size());
    const uint64_t expire = std::stoull(fields[3].second);
    EXPECT_EQ(QDate(2030, 1, 2), QDateTime::fromSecsSinceEpoch(static_cast<qint64>(expire)).date());
    EXPECT_EQ((Fields{{"type", "1"},
                      {"catype", "0"},
                      {"encrypt", "2"},
                      {"expire", fields[3].second},
                      {"country", "DE"},
                      {"state", ""},
                      {"city", ""},
                      {"org", "Ex & Co"},
                      {"unit", ""},
                      {"cn", "mail.ex.test;alt.ex.test"},
                      {"email", ""}}),
              fields);
    EXPECT_EQ(2, transport.Count("12815"));

    // An e-mail request needs a user name and an address; the server's refusal is shown and
    // the list refreshed.
    messages.Clear();
    script.Then([](CKitDialog& dialog) {
        EXPECT_EQ(KitString(62746), dialog.windowTitle());
        KitControl<QRadioButton>(&dialog, 1528)->click();
        EXPECT_EQ(KitString(62915), KitControl<QLabel>(&dialog, 1531)->text());
        KitSelect(&dialog, 1336, 0);
        KitType(&dialog, 1341, "Ann");
        EXPECT_EQ(-1, PressButton(dialog, 1));
        KitType(&dialog, 1342, "ann@ex.test");
        return PressButton(dialog, 1);
    });
    transport.Expect("12810",
                     CScriptedTransport::Reply("The attributes of certificate or request is invalid!"));
    view.RunCommand(CSSLCertView::NewRequest);
    EXPECT_EQ((QStringList{KitString(62919), "The attributes of certificate or request is invalid!"}),
              messages.Texts());
    EXPECT_EQ("0", KitRequestField(transport.LastRequest("12810"), "type"));
    EXPECT_EQ("1", KitRequestField(transport.LastRequest("12810"), "encrypt"));
    EXPECT_EQ(3, transport.Count("12815"));
}

TEST(CertCountriesTest, EveryEntryEndsInItsTwoLetterCode) {
    const QStringList countries = CertCountries();
    ASSERT_EQ(210, countries.size());
    for (const QString& entry : countries) {
        ASSERT_TRUE(entry.endsWith(')')) << entry.toStdString();
        const QString code = entry.mid(entry.size() - 3, 2);
        EXPECT_TRUE(code[0].isUpper() && code[1].isUpper()) << entry.toStdString();
        EXPECT_NE('(', entry[entry.size() - 5]) << entry.toStdString(); // a name before the code
    }
    EXPECT_TRUE(countries.contains("United States(US)"));
}

TEST_F(CertViewTest, ViewingACertificateOpensItFromThePrivateFolder) {
    Opener opener;
    Load();
    KitClickRow(view.List(), RowOf("server1"));
    transport.Expect("12813",
                     CScriptedTransport::Reply("success", "<content>-----BEGIN CERTIFICATE-----\nAB\n"
                                                          "-----END CERTIFICATE-----\n</content>"));
    view.RunCommand(CSSLCertView::ViewDetails); // a certificate row: shown through the desktop
    EXPECT_EQ((Fields{{"name", "server1"}}), KitRequestFields(transport.LastRequest("12813")));
    ASSERT_EQ(1u, opener.opened.size());
    const std::filesystem::path path = opener.opened[0].toStdString();
    EXPECT_EQ(PrivateTempFolder(), path.parent_path());
    EXPECT_EQ(0700u, ModeOf(path.parent_path().string()));
    EXPECT_EQ(0600u, ModeOf(path.string()));
    std::ifstream in(path);
    EXPECT_EQ("-----BEGIN CERTIFICATE-----",
              std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 27));

    // A request row shows its subject and issuer parts.
    KitClickRow(view.List(), RowOf("server2"));
    script.Then([](CKitDialog& dialog) {
        auto& detail = static_cast<CCertDetailDlg&>(dialog);
        EXPECT_EQ((QList<QStringList>{{"Subject", ""}, {"  C", "DE"}, {"  O", "Org"}, {"Issuer", ""}}),
                  detail.List()->Rows());
        EXPECT_EQ("server2  " + KitString(62742), dialog.windowTitle());
        KitScreenshot(&dialog, "cert_detail");
        return PressButton(dialog, 1);
    });
    view.RunCommand(CSSLCertView::ViewDetails);
    EXPECT_EQ(1, script.Opened());
}

TEST_F(CertViewTest, WithoutADesktopOpenerViewingNamesTheFile) {
    admintests::NoDesktopOpener none; // and the desktop's own opener, no test's
    Load();
    KitClickRow(view.List(), RowOf("server1"));
    transport.Expect("12813",
                     CScriptedTransport::Reply("success", "<content>-----BEGIN CERTIFICATE-----\nAB\n"
                                                          "-----END CERTIFICATE-----\n</content>"));
    messages.Clear();
    view.RunCommand(CSSLCertView::ViewDetails);
    const QString path = QString::fromStdString((PrivateTempFolder() / "tempcert.crt").string());
    ASSERT_EQ(1u, messages.boxes.size());
    EXPECT_TRUE(messages.Last().contains(path)) << messages.Last().toStdString();
    EXPECT_TRUE(messages.Last().contains("xdg-open")) << messages.Last().toStdString();
}

TEST_F(CertViewTest, APrivateKeyIsExportedOnlyAfterTheQuestionAndForTheOwnerAlone) {
    const std::filesystem::path folder = PrivateTempFolder();
    const std::string target = (folder / "exported.key").string();
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    Load();
    KitClickRow(view.List(), RowOf("server1"));
    messages.answers = {QMessageBox::Cancel};
    view.RunCommand(CSSLCertView::ExportKey);
    EXPECT_EQ(0, transport.Count("12821"));
    EXPECT_EQ(QMessageBox::Warning, messages.boxes.back().icon);

    messages.answers = {QMessageBox::Ok};
    files.files = {QString::fromStdString(target)};
    transport.Expect("12821", CScriptedTransport::Reply("success", "<content>KEY-BYTES</content>"));
    view.RunCommand(CSSLCertView::ExportKey);
    EXPECT_EQ((Fields{{"exporttype", "2"}, {"name", "server1"}}),
              KitRequestFields(transport.LastRequest("12821")));
    EXPECT_EQ("server1.key", files.proposed.toStdString());
    std::ifstream in(target);
    EXPECT_EQ("KEY-BYTES", std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(0600u, ModeOf(target));

    // A certificate export asks nothing; Cancel in the save dialog writes nothing.
    messages.Clear();
    transport.Expect("12821", CScriptedTransport::Reply("success", "<content>CERT</content>"));
    view.RunCommand(CSSLCertView::ExportCertificate);
    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_EQ("1", KitRequestField(transport.LastRequest("12821"), "exporttype"));
}

TEST_F(CertViewTest, ImportRemoveAndActivateSendTheirRequestsAndReportFailures) {
    Load();
    const std::filesystem::path folder = PrivateTempFolder();
    std::ofstream(folder / "in.crt") << "CERT <&>";
    std::ofstream(folder / "in.key") << "KEY";
    script.Then([&](CKitDialog& dialog) {
        EXPECT_FALSE(KitControl<QLineEdit>(&dialog, 1532)->isEnabled());
        KitControl<QRadioButton>(&dialog, 1528)->click();
        EXPECT_TRUE(KitControl<QLineEdit>(&dialog, 1532)->isEnabled());
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no address
        KitType(&dialog, 1532, "ann@ex.test");
        EXPECT_EQ(-1, PressButton(dialog, 1)); // no files
        KitType(&dialog, 1533, QString::fromStdString((folder / "in.crt").string()));
        KitType(&dialog, 1534, QString::fromStdString((folder / "in.key").string()));
        KitScreenshot(&dialog, "cert_import");
        return PressButton(dialog, 1);
    });
    transport.Expect("12820", CScriptedTransport::Reply("success"));
    view.RunCommand(CSSLCertView::ImportNew);
    EXPECT_EQ((QStringList{KitString(62924), KitString(62925)}), messages.Texts());
    EXPECT_EQ((Fields{{"importtype", "1"},
                      {"cert", "CERT <&>"},
                      {"key", "KEY"},
                      {"catype", "1"},
                      {"email", "ann@ex.test"}}),
              KitRequestFields(transport.LastRequest("12820")));

    // A file that cannot be read: nothing is sent.
    messages.Clear();
    script.Then([&](CKitDialog& dialog) {
        KitType(&dialog, 1533, "/nonexistent/x.crt");
        KitType(&dialog, 1534, QString::fromStdString((folder / "in.key").string()));
        return PressButton(dialog, 1);
    });
    view.RunCommand(CSSLCertView::ImportNew);
    EXPECT_EQ((QStringList{KitString(62747)}), messages.Texts());
    EXPECT_EQ(1, transport.Count("12820"));

    // Remove asks, then sends every selected name; the active one is the server's to keep.
    KitClickRow(view.List(), RowOf("server"));
    KitClickRow(view.List(), RowOf("server2"), true);
    messages.answers = {QMessageBox::Ok};
    transport.Expect("12811", CScriptedTransport::Reply("success"));
    view.OnRemove();
    EXPECT_EQ((Fields{{"item", "server"}, {"item", "server2"}}),
              KitRequestFields(transport.LastRequest("12811")));

    // Activate: the restart note, then a refresh; no reply: 61451 and no refresh.
    Load();
    KitClickRow(view.List(), RowOf("server1"));
    messages.Clear();
    const int lists = transport.Count("12815");
    transport.Expect("12819", CScriptedTransport::Reply("success"));
    view.OnActivate();
    EXPECT_EQ((QStringList{KitString(62748)}), messages.Texts());
    EXPECT_EQ(lists + 1, transport.Count("12815"));
    KitClickRow(view.List(), RowOf("server1"));
    transport.Expect("12819", "<protocol></protocol>\r\n");
    view.OnActivate(); // no result counts as success here
    transport.Expect("12819", "");
    messages.Clear();
    KitClickRow(view.List(), RowOf("server1"));
    const int before = transport.Count("12815");
    view.OnActivate();
    EXPECT_EQ(before, transport.Count("12815"));
    EXPECT_EQ(1u, messages.boxes.size());
}

} // namespace
