// The view kit offscreen: list view, sheets, dialogs driven from a script, fields, files, the
// settings view and the request builder, against the scripted transport.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include "../client/adminpeers.h"
#include "../qtenvironment.h"
#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "admin/frame/messages.h"
#include "admin/kit/kitdialog.h"
#include "admin/kit/kitfields.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitindexpage.h"
#include "admin/kit/kitlistview.h"
#include "admin/kit/kitsettingsview.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "common/xmldoc.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// A list view over "103.10.15"-like rows: name, count; deletes one row per request.
KitSortState g_testSort;
class TestListView : public CKitListView {
  public:
    explicit TestListView(IViewConnection* connection) : CKitListView(connection, g_testSort, 1028) {
        AddColumn(61250, 150);
        AddColumn(61254, 80);
        AddButton(1019, KitText::Add, AddRole);
        AddButton(1021, KitText::Modify, ModifyRole);
        AddButton(1018, KitText::Delete, DeleteRole);
        AddButton(1031, KitText::Refresh, RefreshRole);
    }
    int modified = 0, loads = 0;
    std::vector<std::string> deleted;
    void OnModify() override { ++modified; }
    void OnDelete() override {
        RunDeleteLoop([this](int row) {
            const std::string name = List()->Row(row)->text(0).toStdString();
            const KitReply reply =
                JudgeKitReply(SendAdminRequest(CAdminRequest(199, 11, 11).Text("name", name).Bare()));
            if (reply.Ok()) {
                deleted.push_back(name);
                return DeleteStep::Deleted;
            }
            Message(KitText::OperationFailed, QMessageBox::Critical);
            return DeleteStep::Failed;
        });
    }

  protected:
    void Load() override {
        ++loads;
        CAdminClient client;
        std::vector<DomainAliasItem> rows;
        if (!KitReportListResult(this, client.ListDomainAliases(rows), client))
            return;
        for (const DomainAliasItem& row : rows)
            List()->InsertRow(
                {QString::fromStdString(row.aliasdomain), QString::fromStdString(row.realdomain)}, 24);
    }
    bool CanAdd() const override { return !IsDomainAdmin(); }
};

std::string AliasList(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::string body = "<domainalias>";
    for (auto [alias, real] : rows)
        body += std::string("<item><aliasdomain>") + alias + "</aliasdomain><realdomain>" + real +
                "</realdomain></item>";
    return CScriptedTransport::Reply("success", body + "</domainalias>");
}

QStringList Column(CKitReportList* list, int column) {
    QStringList cells;
    for (int i = 0; i < list->RowCount(); ++i)
        cells << list->Row(i)->text(column);
    return cells;
}

class KitListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view = std::make_unique<TestListView>(&connection);
        view->resize(600, 300);
        view->show();
    }
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    std::unique_ptr<TestListView> view;
};

TEST_F(KitListTest, RowsAreInsertedInNameOrderAndSortedAfterRefresh) {
    transport.Expect("1061015", AliasList({{"b.test", "9"}, {"*main.test", "10"}, {"A.test", "2"}}));
    view->Refresh();
    EXPECT_EQ((QStringList{"*main.test", "A.test", "b.test"}), Column(view->List(), 0));
    EXPECT_EQ(0, view->List()->header()->sortIndicatorSection());
    EXPECT_EQ(Qt::AscendingOrder, view->List()->header()->sortIndicatorOrder());
    view->List()->InsertRow({"aa.test", "1"}, 24);
    EXPECT_EQ((QStringList{"*main.test", "A.test", "aa.test", "b.test"}), Column(view->List(), 0));
    KitScreenshot(view.get(), "kit_list_view");
}

TEST_F(KitListTest, HeaderClicksFollowTheClassSortState) {
    transport.Expect("1061015", AliasList({{"a", "9"}, {"b", "10"}, {"c", "2"}}));
    view->Refresh();
    g_testSort = {};
    // The first click of the class sorts descending, a second ascending; numbers as text.
    view->List()->SortByHeaderClick(1, g_testSort);
    EXPECT_EQ((QStringList{"9", "2", "10"}), Column(view->List(), 1));
    view->List()->SortByHeaderClick(1, g_testSort);
    EXPECT_EQ((QStringList{"10", "2", "9"}), Column(view->List(), 1));
    // Another column: ascending; the state is shared with a second view of the class.
    TestListView other(&connection);
    other.List()->InsertRow({"x", "1"});
    other.List()->SortByHeaderClick(0, g_testSort);
    EXPECT_TRUE(g_testSort.ascending);
    EXPECT_EQ(0, g_testSort.column);
    // A refresh does not touch it.
    transport.Expect("1061015", AliasList({}));
    view->Refresh();
    EXPECT_EQ(0, g_testSort.column);
}

TEST_F(KitListTest, ButtonsFollowMouseClicksAndAreRecomputedOnEveryRefresh) {
    transport.Expect("1061015", AliasList({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    view->Refresh();
    QPushButton* modify = view->Button(1021);
    QPushButton* remove = view->Button(1018);
    EXPECT_FALSE(modify->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    KitClickRow(view->List(), 0);
    EXPECT_TRUE(modify->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    KitClickRow(view->List(), 2, true);
    EXPECT_EQ(2, view->List()->selectedItems().size());
    EXPECT_FALSE(modify->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    // The keyboard moves the selection without touching the buttons.
    view->List()->setFocus();
    QTest::keyClick(view->List(), Qt::Key_Up);
    EXPECT_FALSE(modify->isEnabled());
    // An empty refresh leaves Add usable.
    transport.Expect("1061015", AliasList({}));
    view->Refresh();
    EXPECT_TRUE(view->Button(1019)->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    // A domain administrator gets Add disabled.
    connection.userType = 1;
    transport.Expect("1061015", AliasList({}));
    view->Refresh();
    EXPECT_FALSE(view->Button(1019)->isEnabled());
}

TEST_F(KitListTest, KeysAndDoubleClickRunTheirOperations) {
    transport.Expect("1061015", AliasList({{"a", "1"}, {"b", "2"}}));
    view->Refresh();
    view->List()->setFocus();
    transport.Expect("1061015", AliasList({{"a", "1"}}));
    QTest::keyClick(view->List(), Qt::Key_F5);
    EXPECT_EQ(2, view->loads);
    EXPECT_EQ(1, view->List()->RowCount());
    transport.Expect("1061015", AliasList({{"a", "1"}}));
    view->Refresh();
    KitClickRow(view->List(), 0);
    QTest::keyClick(view->List(), Qt::Key_Return);
    EXPECT_EQ(1, view->modified);
    const QRect rect = view->List()->visualItemRect(view->List()->Row(0));
    QTest::mouseDClick(view->List()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(2, view->modified);
    messages.answers = {QMessageBox::Cancel};
    QTest::keyClick(view->List(), Qt::Key_Delete);
    ASSERT_EQ(1u, messages.boxes.size());
    EXPECT_EQ(KitString(61402), messages.boxes[0].text);
    EXPECT_EQ(QMessageBox::Warning, messages.boxes[0].icon);
    EXPECT_EQ(0, transport.Count("1991111"));
}

TEST_F(KitListTest, DeletionGoesFromTheLastRowAndReportsEachFailure) {
    transport.Expect("1061015", AliasList({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    view->Refresh();
    view->List()->selectAll();
    transport.Expect("1991111", CScriptedTransport::Reply("success"));
    transport.Expect("1991111", CScriptedTransport::Reply("failure"));
    transport.Expect("1991111", CScriptedTransport::Reply("success"));
    view->OnDelete();
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), view->deleted);
    EXPECT_EQ((QStringList{"b"}), Column(view->List(), 0));
    EXPECT_EQ((QStringList{KitString(61402), KitString(61464)}), messages.Texts());
    EXPECT_FALSE(view->Button(1018)->isEnabled());
}

TEST_F(KitListTest, OneRequestCarriesEveryKeyOfAMultiDelete) {
    transport.Expect("1061015", AliasList({{"a&lt;1", "1"}, {"b&amp;2", "2"}, {"c", "3"}}));
    view->Refresh();
    view->List()->SelectRows({0, 2});
    transport.Expect("1101511", CScriptedTransport::Reply("success"));
    transport.Expect("1061015", AliasList({{"b&amp;2", "2"}}));
    EXPECT_TRUE(view->DeleteWithOneRequest(CAdminRequest(110, 15, 11), "name", 0));
    const std::string request = transport.LastRequest("1101511");
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"name", "a<1"}, {"name", "c"}}),
              KitRequestFields(request));
    EXPECT_NE(std::string::npos, request.find("<name>a&lt;1</name>"));
    EXPECT_EQ(1, view->List()->RowCount());
    view->List()->SelectRows({0});
    transport.Expect("1101511", CScriptedTransport::Reply("refused"));
    EXPECT_FALSE(view->DeleteWithOneRequest(CAdminRequest(110, 15, 11), "name", 0));
    EXPECT_EQ(KitString(61464), messages.Last());
    transport.Expect("1101511", "");
    EXPECT_FALSE(view->DeleteWithOneRequest(CAdminRequest(110, 15, 11), "name", 0));
    EXPECT_EQ(KitString(61451), messages.Last());
}

TEST_F(KitListTest, ListResultsAreMappedToTheirMessages) {
    transport.Expect("1061015", CScriptedTransport::Reply("Access denied by range"));
    view->Refresh();
    transport.Expect("1061015", CScriptedTransport::Reply(""));
    view->Refresh();
    transport.Expect("1061015", "");
    view->Refresh();
    EXPECT_EQ((QStringList{"Access denied by range", KitString(62849), KitString(61451)}), messages.Texts());

    for (const auto& box : messages.boxes)
        EXPECT_EQ(QMessageBox::Critical, box.icon);
    EXPECT_EQ(0, view->List()->RowCount());
}

// A host that refuses every certificate it has not seen.
struct RefusingHost : CFixedAdminConnection {
    using CFixedAdminConnection::CFixedAdminConnection;
    bool AsksAboutNewCertificates() const override { return true; }
    bool AcceptNewCertificate(const std::string&, int, const std::string&) override { return false; }
};

TEST(KitMessages, ARequestLeftUnsentForARefusedCertificateSaysSo) {
    adminpeers::FakeAdminServer server;
    RefusingHost host({"127.0.0.1", server.Port(), "0123456789abcdef0123456789abcdef"});
    SetAdminRequestHost(&host);
    CMessageRecorder messages;
    CFakeConnection connection;
    TestListView view(&connection);
    view.Refresh();
    SetAdminRequestHost(nullptr);
    EXPECT_EQ((QStringList{AdminTr(AdminText::CertificateRefused)}), messages.Texts());
    EXPECT_TRUE(server.Requests().empty());
}

TEST(KitRequest, EveryValueGoesThroughTheOneEscape) {
    CAdminRequest inner(0, 0);
    inner.Text("name", "A & B </name><type>0</type>").Number("size", 5);
    CAdminRequest request(130, 11, 10);
    request.Text("mailbox", "x")
        .Nested("right", inner)
        .Base64Text("password", "p<&>")
        .Open("list")
        .Text("a", "1");
    const std::string bare = request.Bare();
    EXPECT_EQ(
        "<command>1301110</command><mailbox>x</mailbox><right><name>A &amp; B &lt;/name&gt;&lt;type&gt;0&lt;/"
        "type&gt;</name><size>5</size></right><password>{BASE64}cDwmPg==</password><list><a>1</a></list>",
        bare);
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(request.Full()));
    EXPECT_EQ("A & B </name><type>0</type>",
              KitRequestField("<protocol>" + inner.Fields() + "</protocol>", "name"));
    EXPECT_EQ("1301110", KitRequestCommand(bare));
}

// A two-page sheet whose first page refuses an empty name.
struct NamePage : CKitPage {
    NamePage() : CKitPage("Name") {}
    QString name;
    int built = 0, shown = 0, activations = 0;
    QLineEdit* edit = nullptr;
    void BuildControls() override {
        ++built;
        auto* layout = new QVBoxLayout(this);
        edit = KitEdit(1032, 8, KitLowerCase, this);
        layout->addWidget(edit);
    }
    void ShowValues() override {
        ++shown;
        edit->setText(name);
    }
    void OnSetActive() override { ++activations; }
    void StoreValues() override { name = edit->text(); }
    bool LeavePage() override {
        StoreValues();
        if (name.isEmpty()) {
            KitMessage(this, 61333, QMessageBox::Warning);
            return false;
        }
        return true;
    }
};

TEST(KitSheet, TabbedPagesAreBuiltWhenFirstShownAndKeepThePageOnAFailedCheck) {
    CMessageRecorder messages;
    CModalScript script;
    CKitSheet sheet("Domain");
    auto* first = new NamePage;
    auto* second = new NamePage;
    second->name = "kept";
    sheet.AddPage(first);
    sheet.AddPage(second);
    script.Then([&](CKitDialog& dialog) {
        EXPECT_EQ(1, first->built);
        EXPECT_EQ(0, second->built);
        sheet.Tabs()->setCurrentIndex(1); // refused: the name is empty
        EXPECT_EQ(0, sheet.CurrentPage());
        EXPECT_EQ(0, sheet.Tabs()->currentIndex());
        EXPECT_EQ(-1, PressButton(dialog, 1));
        KitType(sheet.Page(0), 1032, "ABC.Test");
        EXPECT_EQ("abc.test", first->edit->text()); // shown in lower case, cut at 8
        KitType(sheet.Page(0), 1032, "Ab");
        return PressButton(dialog, 1);
    });
    EXPECT_EQ(QDialog::Accepted, KitExec(sheet));
    EXPECT_EQ("ab", first->name);
    EXPECT_EQ("kept", second->name); // never shown: the view's value
    EXPECT_EQ(0, second->built);
    EXPECT_EQ((QStringList{KitString(61333), KitString(61333)}), messages.Texts());
}

TEST(KitSheet, WizardShowsBackNextAndFinishByPage) {
    CMessageRecorder messages;
    CModalScript script;
    CKitSheet sheet("Wizard");
    auto* first = new NamePage;
    auto* second = new NamePage;
    first->name = "a";
    second->name = "b";
    sheet.AddPage(first);
    sheet.AddPage(second);
    sheet.SetMode(CKitSheet::Wizard);
    script.Then([&](CKitDialog& dialog) {
        auto* back = KitControl<QPushButton>(&dialog, 12323);
        auto* next = KitControl<QPushButton>(&dialog, 12324);
        auto* finish = KitControl<QPushButton>(&dialog, 12325);
        EXPECT_FALSE(back->isEnabled());
        EXPECT_TRUE(next->isVisible());
        EXPECT_FALSE(finish->isVisible());
        KitScreenshot(&dialog, "kit_wizard_page1");
        next->click();
        EXPECT_EQ(1, sheet.CurrentPage());
        EXPECT_TRUE(back->isEnabled());
        EXPECT_FALSE(next->isVisible());
        EXPECT_TRUE(finish->isVisible());
        KitType(sheet.Page(1), 1032, "");
        back->click(); // no checks on the way back
        EXPECT_EQ(0, sheet.CurrentPage());
        next->click();
        EXPECT_EQ(-1, PressButton(dialog, 12325)); // the empty name keeps the page
        KitType(sheet.Page(1), 1032, "z");
        return PressButton(dialog, 12325);
    });
    EXPECT_EQ(QDialog::Accepted, KitExec(sheet));
    EXPECT_EQ("z", second->name);
    EXPECT_EQ(1, messages.boxes.size());
}

TEST(KitSheet, ADialogWithoutAScriptedStepIsCancelled) {
    CModalScript script;
    CKitSheet sheet("x");
    sheet.AddPage(new NamePage);
    EXPECT_EQ(QDialog::Rejected, KitExec(sheet));
    EXPECT_EQ(1, script.Opened());
}

TEST(KitFields, UnitFieldsFollowTheExactMultipleRuleAndCutOnAUnitChange) {
    const KitUnits storage = KitStorageUnits();
    EXPECT_EQ("3", KitSplitUnits(storage, 3145728).text);
    EXPECT_EQ(0, KitSplitUnits(storage, 3145728).unit);
    EXPECT_EQ(1, KitSplitUnits(storage, 2048).unit);
    EXPECT_EQ("1536", KitSplitUnits(storage, 1536).text);
    EXPECT_EQ(2, KitSplitUnits(storage, 1536).unit);
    EXPECT_EQ(0, KitSplitUnits(storage, 0).unit);
    EXPECT_EQ(1048576u, KitJoinUnits(storage, {"1", 0}));
    EXPECT_EQ(0u, KitJoinUnits(storage, {"x1", 0}));
    EXPECT_EQ(20971520u, KitJoinUnits(KitQuotaUnits(), {"20", 0}));
    EXPECT_EQ(90061u, KitJoinUnits(KitDurationUnits(), {"90061", 3}));
    EXPECT_EQ(2, KitSplitUnits(KitDurationUnits(), 7200 + 60).unit);

    CKitUnitField field(1187, 1188, storage);
    field.SetValue({"123456", 2});
    EXPECT_EQ("123456", field.Edit()->text());
    field.UnitBox()->setCurrentIndex(0); // GB takes three digits
    EXPECT_EQ("123", field.Edit()->text());
    EXPECT_EQ(123u * 1048576u, field.Stored());
    QTest::keyClicks(field.Edit(), "9x");
    EXPECT_EQ("123", field.Edit()->text());
}

TEST(KitFields, EditsKeepTheFieldCapacityAndIpAddressesAreChecked) {
    CMessageRecorder messages;
    QWidget root;
    QLineEdit* edit = KitEdit(1040, 128, KitLowerCase, &root);
    KitType(&root, 1040, QString(200, QLatin1Char('A')));
    EXPECT_EQ(128, edit->text().size());
    EXPECT_EQ(QString(128, QLatin1Char('a')), edit->text());
    CKitIpEdit ip(1042);
    ip.setText("10.0.0.1");
    EXPECT_TRUE(ip.IsComplete());
    ip.setText("10.0.300.1");
    EXPECT_FALSE(ip.Check(&root));
    EXPECT_EQ(KitString(90021), messages.Last());
    ip.setText("");
    EXPECT_TRUE(ip.Check(&root));
    int64_t value = 0;
    QLineEdit* number = KitEdit(1, 5, KitPlain, &root);
    number->setText("70000");
    EXPECT_FALSE(KitGetNumber(&root, number, 0, 65535, value));
    EXPECT_EQ("Please enter an integer between 0 and 65535.", messages.Last());
}

// A phone number keeps one leading "+"; digits fields take digits only.
TEST(KitFields, PhoneFieldsKeepALeadingPlus) {
    QWidget root;
    QLineEdit* phone = KitEdit(1194, 32, KitPhone, &root);
    QLineEdit* digits = KitEdit(1318, 32, KitDigits, &root);
    for (const auto& [typed, asPhone, asDigits] : std::vector<std::tuple<QString, QString, QString>>{
             {"+4912345", "+4912345", "4912345"}, {"49+12 3a", "49123", "49123"}, {"++1", "+1", "1"}}) {
        KitType(&root, 1194, typed);
        KitType(&root, 1318, typed);
        EXPECT_EQ(asPhone, phone->text()) << typed.toStdString();
        EXPECT_EQ(asDigits, digits->text()) << typed.toStdString();
    }
}

// A column is never narrower than its caption, whatever width the view asks for.
TEST(KitList, ColumnsShowTheirWholeCaption) {
    CKitReportList list(1000);
    list.AddColumn("A rather long column caption", 20);
    list.AddColumn("", 32);
    list.AddColumn("Id", 150);
    EXPECT_GT(list.columnWidth(0),
              list.header()->fontMetrics().horizontalAdvance("A rather long column caption"));
    EXPECT_EQ(32, list.columnWidth(1));
    EXPECT_EQ(150, list.columnWidth(2));
}

TEST(KitFields, ListsOrderAndCheckTheirEntries) {
    CMessageRecorder messages;
    CKitOrderedList ordered(1, 2, 3);
    ordered.SetItems({"a", "b", "c"});
    ordered.List()->setCurrentRow(2);
    ordered.MoveUp();
    EXPECT_EQ((QStringList{"a", "c", "b"}), ordered.Items());
    ordered.List()->setCurrentRow(0);
    ordered.MoveDown();
    EXPECT_EQ((QStringList{"c", "a", "b"}), ordered.Items());

    CKitAddressList addresses(10, 11, 12, 13);
    addresses.SetJoined("a@x.test;;b@x.test");
    addresses.Edit()->setText("not an address");
    EXPECT_FALSE(addresses.AddTyped());
    EXPECT_EQ("not an address is not a valid mail address.", messages.Last());
    addresses.Edit()->setText("c@y.test");
    EXPECT_TRUE(addresses.AddTyped());
    EXPECT_EQ("a@x.test;b@x.test;c@y.test", addresses.Joined());

    CKitCheckList checks(20, {"Field", "Column"});
    const int row = checks.InsertRow({"Name", ""});
    checks.SetComboCell(row, 1, {"(none)", "1", "2"}, 2);
    checks.SetChecked(row, true);
    EXPECT_TRUE(checks.IsChecked(row));
    EXPECT_EQ("2", checks.CellText(row, 1));
    checks.SetCellText(row, 1, "1");
    EXPECT_EQ("1", checks.CellText(row, 1));
}

TEST(KitFiles, TextFilesAreUtf8WithoutAByteOrderMarkAndOneIsSkippedOnReading) {
    CMessageRecorder messages;
    QWidget parent;
    const QString folder = QDir::tempPath() + QStringLiteral("/kitfiles-%1").arg(::getpid());
    QDir().mkpath(folder);
    const QString path = folder + "/members.txt";
    ASSERT_TRUE(KitWriteTextFile(path, QStringLiteral("Équipe;x\n"), &parent));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QByteArray("\xC3\x89quipe;x\n"), bytes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF"
               "a;b\n");
    file.close();
    QString text;
    ASSERT_TRUE(KitReadTextFile(path, text, &parent));
    EXPECT_EQ("a;b\n", text);
    EXPECT_FALSE(KitReadTextFile(folder + "/missing.txt", text, &parent));
    EXPECT_EQ(KitString(90030, folder + "/missing.txt"), messages.Last());
    // A write into a folder that does not exist fails and leaves nothing.
    EXPECT_FALSE(KitWriteTextFile(folder + "/no/such/file.txt", "x", &parent));
    EXPECT_FALSE(QFile::exists(folder + "/no/such/file.txt"));
    EXPECT_EQ(KitString(90031, folder + "/no/such/file.txt"), messages.Last());
    QDir(folder).removeRecursively();
}

TEST(KitFiles, QuotedFieldsReadBackTheSame) {
    const QStringList values = {"plain", "with;separator", "with \"quote\"", "two\nlines", ""};
    QStringList quoted;
    for (const QString& value : values)
        quoted << KitQuoteField(value, QLatin1Char(';'));
    const QString text = quoted.join(QLatin1Char(';')) + "\r\nnext;row\r\n";
    const QList<QStringList> records = KitSplitRecords(text, QLatin1Char(';'));
    ASSERT_EQ(2, records.size());
    EXPECT_EQ(values, records[0]);
    EXPECT_EQ((QStringList{"next", "row"}), records[1]);
}

TEST(KitFiles, TheFileDialogsAreAnsweredByTheScript) {
    CScriptedFileDialogs dialogs;
    dialogs.files = {"/tmp/a.txt"};
    EXPECT_EQ("/tmp/a.txt", KitFileDialogs().OpenFileName(nullptr, "Open", "*.txt"));
    EXPECT_EQ("", KitFileDialogs().SaveFileName(nullptr, "Save", "*.txt", "txt"));
}

// The names the dialog's file list shows (it reads its folder in the background).
QStringList ShownFiles(QFileDialog& dialog) {
    auto* list = dialog.findChild<QListView*>("listView");
    QStringList names;
    if (list == nullptr)
        return names;
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
        if (index.flags() & Qt::ItemIsEnabled)
            names << index.data().toString();
    }
    names.sort();
    return names;
}

// Programs on this system seldom have an extension (/usr/bin/clamscan): the program dialog shows
// every executable file whatever its name, and folders to go through, but no file that cannot
// be run; its second choice keeps to the Windows kinds.
TEST(KitFiles, TheProgramDialogShowsExecutablesOfAnyName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto make = [&](const QString& name, bool executable) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    make("clamscan", true);
    make("scan.exe", true);
    make("notes.txt", false);
    make("readme", false);
    ASSERT_TRUE(QDir(folder.path()).mkdir("tools"));

    std::unique_ptr<QFileDialog> dialog = KitProgramDialog(nullptr, "Browse...");
    dialog->setDirectory(folder.path());
    dialog->show();
    const auto shows = [&](const QStringList& names) {
        QTest::qWaitFor([&] { return ShownFiles(*dialog) == names; }, 10000);
        return ShownFiles(*dialog);
    };
    EXPECT_EQ((QStringList{"clamscan", "scan.exe", "tools"}), shows({"clamscan", "scan.exe", "tools"}));
    ASSERT_EQ(2, dialog->nameFilters().size());
    dialog->selectNameFilter(dialog->nameFilters()[1]);
    EXPECT_EQ((QStringList{"scan.exe", "tools"}), shows({"scan.exe", "tools"}));

    // What the dialog looks like in /usr/bin, where the scanners are.
    dialog->selectNameFilter(dialog->nameFilters()[0]);
    dialog->setDirectory("/usr/bin");
    const bool clamscan = QFileInfo("/usr/bin/clamscan").isExecutable();
    QTest::qWaitFor(
        [&] {
            const QStringList programs = ShownFiles(*dialog);
            return programs.contains("sh") && (!clamscan || programs.contains("clamscan"));
        },
        10000);
    const QStringList programs = ShownFiles(*dialog);
    EXPECT_TRUE(programs.contains("sh"));
    EXPECT_TRUE(!clamscan || programs.contains("clamscan"));
    dialog->selectFile("clamscan");
    dialog->resize(760, 480);
    KitScreenshotFile(dialog.get(), "kit_program_dialog");
    dialog->hide();
}

// A settings view of two pages: a port (checked second) and a name (checked first).
struct PortPage : CKitSettingsPage {
    PortPage() : CKitSettingsPage("Port") {
        auto* layout = new QVBoxLayout(this);
        edit = KitEdit(1100, 5, KitDigits, this);
        layout->addWidget(edit);
        WatchControls();
    }
    QLineEdit* edit;
    void Load(CXmlDoc& doc) override {
        if (doc.FindChildElem("port"))
            edit->setText(QString::fromStdString(doc.GetChildData()));
    }
    bool Check() override {
        if (edit->text().toInt() > 0)
            return true;
        KitMessage(this, "port", QMessageBox::Warning);
        return false;
    }
    void WriteBody(CAdminRequest& request) const override {
        request.Number("port", edit->text().toULongLong());
    }
};
struct NameSettingsPage : CKitSettingsPage {
    NameSettingsPage() : CKitSettingsPage("Name") {
        auto* layout = new QVBoxLayout(this);
        edit = KitEdit(1101, 20, KitPlain, this);
        layout->addWidget(edit);
        WatchControls();
    }
    QLineEdit* edit;
    void Load(CXmlDoc& doc) override {
        if (doc.FindChildElem("name"))
            edit->setText(QString::fromStdString(doc.GetChildData()));
    }
    bool Check() override {
        if (!edit->text().isEmpty())
            return true;
        KitMessage(this, "name", QMessageBox::Warning);
        return false;
    }
    void WriteBody(CAdminRequest& request) const override {
        CAdminRequest inner(0, 0);
        inner.Text("name", edit->text().toStdString());
        request.Nested("names", inner);
    }
};

TEST(KitSettings, ModifiedWhileApplyIsEnabledChecksInOrderAndSendsEveryPage) {
    CScriptedTransport transport;
    CMessageRecorder messages;
    CFakeConnection connection;
    CKitSettingsView view(&connection, 1388, 2093, 2094);
    view.SetCommands(110, 13, 0, 110, 14, 0);
    auto* port = new PortPage;
    auto* name = new NameSettingsPage;
    view.AddPage(port);
    view.AddPage(name);
    view.SetCheckOrder({1, 0});
    transport.Expect("11013", CScriptedTransport::Reply("success", "<port>25</port><name>mx</name>"));
    view.Refresh();
    EXPECT_EQ("25", port->edit->text());
    EXPECT_FALSE(view.IsModified());
    port->edit->setText("0");
    name->edit->setText("");
    EXPECT_TRUE(view.IsModified());
    EXPECT_FALSE(view.SaveChanges());
    EXPECT_EQ((QStringList{"name"}), messages.Texts());
    EXPECT_EQ(1, view.Tabs()->currentIndex());
    name->edit->setText("A&B");
    EXPECT_FALSE(view.Apply());
    EXPECT_EQ("port", messages.Last());
    EXPECT_EQ(0, view.Tabs()->currentIndex());
    port->edit->setText("587");
    transport.Expect("11014", CScriptedTransport::Reply("success"));
    EXPECT_TRUE(view.Apply());
    EXPECT_FALSE(view.IsModified());
    EXPECT_EQ("<command>11014</command><port>587</port><names><name>A&amp;B</name></names>",
              transport.LastRequest("11014"));
    port->edit->setText("588");
    transport.Expect("11014", CScriptedTransport::Reply("failure"));
    EXPECT_FALSE(view.Apply());
    EXPECT_EQ(KitString(61464), messages.Last());
    EXPECT_TRUE(view.IsModified());
    transport.Expect("11013", CScriptedTransport::Reply("success"));
    view.Reset();
    EXPECT_FALSE(view.IsModified());
    transport.Expect("11013", "<protocol><port>1</port></protocol>");
    view.Refresh();
    EXPECT_EQ(KitString(61451), messages.Last()); // data without a result is not loaded
    view.resize(500, 300);
    KitScreenshot(&view, "kit_settings_view");
}

TEST(KitIndex, ADoubleClickSelectsTheEntrysFeature) {
    CFakeConnection connection;
    CKitIndexPage page(&connection, 1089, {{61244, 23}, {61245, 24}});
    page.Refresh();
    page.Refresh();
    ASSERT_EQ(2, page.List()->count());
    emit page.List()->itemDoubleClicked(page.List()->item(1));
    EXPECT_EQ((std::vector<int>{24}), connection.selected);
}

TEST(KitStrings, TextsComeFromTheTableAndItsTranslation) {
    EXPECT_EQ("The server has not responded.", KitString(61451));
    EXPECT_EQ("#12345", KitString(12345));
    EXPECT_EQ("Please enter no more than 9 characters.", KitString(61716, "9"));
    static const KitStringEntry extra[] = {{95000, "Extra text"}};
    KitAddStrings(extra);
    EXPECT_EQ("Extra text", KitString(95000));
}

} // namespace

namespace {

TEST(KitCutCaptions, NamesEveryKindOfCaptionNarrowerThanItsText) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    const QString text = QStringLiteral("A caption of some length");
    auto* label = new QLabel(text);
    auto* check = KitCheck(1, text);
    auto* button = KitButton(2, text);
    QComboBox* combo = KitCombo(3, {QStringLiteral("short"), text});
    QLineEdit* path = KitEdit(4, 0, KitPath);
    path->setText(QStringLiteral("/tmp/x.csv"));
    auto* list = new CKitReportList(5);
    list->AddColumn(text, 10);
    for (QWidget* widget : std::initializer_list<QWidget*>{label, check, button, combo, path, list})
        layout->addWidget(widget);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(QStringList{}, KitCutCaptions(&window));
    // The header column was widened for its caption.
    EXPECT_GE(list->columnWidth(0), list->header()->fontMetrics().horizontalAdvance(text));

    for (QWidget* widget : std::initializer_list<QWidget*>{label, check, button, combo, path}) {
        widget->setMinimumWidth(0);
        widget->setFixedWidth(40);
    }
    list->setColumnWidth(0, 20);
    QApplication::processEvents();
    const QStringList cut = KitCutCaptions(&window);
    for (const QString& expected : {"QLabel: " + text, "1: " + text, "2: " + text, "3: " + text,
                                    QStringLiteral("4: /tmp/x.csv"), "4: " + KitUsualPath()})
        EXPECT_TRUE(cut.contains(expected))
            << expected.toStdString() << " in " << cut.join(" | ").toStdString();
    EXPECT_TRUE(cut.contains(QStringLiteral("QHeaderView: ") + text)) << cut.join(" | ").toStdString();

    list->setColumnWidth(0, 200);
    list->InsertRow({QStringLiteral("A cell wider than its column at first")});
    list->setColumnWidth(0, 30);
    QApplication::processEvents();
    EXPECT_EQ(QStringLiteral("A cell wider than its column at first"), KitCutCells(list, 0).join(" | "));
    list->WidenToRows(0);
    QApplication::processEvents();
    EXPECT_EQ(QString(), KitCutCells(list, 0).join(" | "));
}

} // namespace
