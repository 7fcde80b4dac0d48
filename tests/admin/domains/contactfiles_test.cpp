// The contact export and import offscreen: the file the export writes, the import's pages, its
// requests and its result list, and what an export reads back as.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>

#include "../qtenvironment.h"
#include "admin/domains/contactexport.h"
#include "admin/domains/contactimport.h"
#include "admin/domains/domainviews.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::vector<ContactItem> Sample() {
    ContactItem lee;
    lee.cn = "lee";
    lee.sn = "Lee, Tom";
    lee.mail = "tom@x.org;lee@y.org";
    lee.homepostaladdress = "1 Road\r\nTown";
    lee.telephonenumber = "555";
    lee.title = "Boss \"big\"";
    ContactItem ann;
    ann.cn = ann.sn = "Ann";
    ann.mail = "ann@main.test";
    return {lee, ann};
}

class ContactFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterDomainViews(); }
    QString Export(const std::vector<ContactItem>& contacts,
                   const std::function<void(CKitDialog&)>& set = {}) {
        const QString path = dir.filePath("contacts.csv");
        files.files = {path};
        CExportContactDlg dialog(contacts);
        script.Then([&](CKitDialog& d) {
            KitControl<QPushButton>(&d, 1126)->click();
            if (set)
                set(d);
            KitControl<QPushButton>(&d, 1257)->click();
            KitScreenshot(&d, "contacts_export");
            return PressButton(d, 2);
        });
        KitExec(dialog);
        return path;
    }

    QTemporaryDir dir;
    CScriptedTransport transport;
    CMessageRecorder messages;
    CModalScript script;
    CScriptedFileDialogs files;
};

TEST_F(ContactFilesTest, TheExportWritesTheHeaderAndQuotesWhatNeedsIt) {
    const QString path = Export(Sample());
    EXPECT_EQ("export-pubcontact.csv", files.proposed);
    EXPECT_EQ((QStringList{KitString(62833)}), messages.Texts());
    EXPECT_EQ(QMessageBox::Information, messages.boxes.back().icon);
    EXPECT_EQ(
        QByteArray(
            "#Name,E-Mail,Home Fax,Home Telephone,Mobile Telephone,Home Address,Company,Country/Region,"
            "State/Province,Company City,Company Address,Post Code,Department,Job Title,Office,"
            "Office Telephone,Office Fax,Pager,IP Telephone\r\n"
            "\"Lee, Tom\",tom@x.org;lee@y.org,,,,\"1 Road\r\nTown\",,,,,,,,\"Boss \"\"big\"\"\",,555,,,\r\n"
            "Ann,ann@main.test,,,,,,,,,,,,,,,,,\r\n"),
        ReadAll(path));

    messages.Clear();
    Export(Sample(), [](CKitDialog& d) {
        for (QCheckBox* box : d.findChildren<QCheckBox*>())
            if (box->isEnabled())
                box->setChecked(box->objectName() == "1563");
    });
    EXPECT_EQ(QByteArray("# utf-8\r\n\"Lee, Tom\"\r\nAnn\r\n"), ReadAll(path));
}

TEST_F(ContactFilesTest, ExportFailuresSayWhyAndLeaveNoFile) {
    CExportContactDlg dialog(Sample());
    script.Then([&](CKitDialog& d) {
        KitControl<QPushButton>(&d, 1257)->click();
        KitType(&d, 1258, dir.filePath("missing/folder.csv"));
        KitControl<QPushButton>(&d, 1257)->click();
        return PressButton(d, 2);
    });
    KitExec(dialog);
    EXPECT_EQ((QStringList{KitString(61674), KitString(62832)}), messages.Texts());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/folder.csv")));
}

TEST_F(ContactFilesTest, AnExportImportsBackAsOutsideContactsFieldForField) {
    const QString path = Export(Sample());
    messages.Clear();
    transport.Expect("12910", CScriptedTransport::Reply("success"));
    transport.Expect("12910", CScriptedTransport::Reply("86"));
    CContactImportSheet sheet;
    script.Then([&](CKitDialog& d) {
        auto& s = static_cast<CContactImportSheet&>(d);
        s.Next(); // no file: 61689
        EXPECT_EQ(0, s.CurrentPage());
        KitType(s.Page(0), 1266, path);
        KitScreenshot(&d, "contacts_import_file");
        s.Next();
        EXPECT_EQ(1, s.CurrentPage());
        auto* map = static_cast<CContactMapPage*>(s.Page(1))->Map();
        EXPECT_EQ(19, map->RowCount());
        for (int row = 0; row < map->RowCount(); ++row) {
            EXPECT_TRUE(map->Checked(row));
            EXPECT_EQ(row, map->Choice(row));
        }
        KitScreenshot(&d, "contacts_import_map");
        s.Next();
        auto* list = static_cast<CContactListPage*>(s.Page(2))->List();
        EXPECT_EQ(2, list->RowCount());
        KitScreenshot(&d, "contacts_import_list");
        s.Next();
        auto* result = static_cast<CContactListPage*>(s.Page(3))->List();
        EXPECT_EQ((QStringList{"Lee, Tom"}), QStringList{result->Row(0)->text(0)});
        EXPECT_EQ(1, result->RowCount());
        EXPECT_FALSE(KitControl<QPushButton>(&d, 2)->isEnabled());
        KitScreenshot(&d, "contacts_import_result");
        s.Finish();
        return d.result();
    });
    EXPECT_EQ(QDialog::Accepted, KitExec(sheet));
    EXPECT_EQ((QStringList{KitString(61689)}), messages.Texts());
    ASSERT_EQ(2u, sheet.parsed.size());
    const ContactItem& lee = sheet.parsed[0];
    EXPECT_EQ("Lee, Tom", lee.cn);
    EXPECT_EQ("Lee, Tom", lee.sn);
    EXPECT_EQ("tom@x.org;lee@y.org", lee.mail);
    EXPECT_EQ("1 Road\r\nTown", lee.homepostaladdress);
    EXPECT_EQ("Boss \"big\"", lee.title);
    EXPECT_EQ("555", lee.telephonenumber);
    // An address of a server domain still makes an outside contact.
    EXPECT_EQ(1, sheet.parsed[1].type);
    const std::string account = KitRequestField(transport.LastRequest("12910"), "account");
    EXPECT_NE(std::string::npos, account.find("<cn><item>Ann</item></cn><type><item>1</item></type>"))
        << account;
    EXPECT_EQ(2, transport.Count("12910"));
}

TEST_F(ContactFilesTest, AMapWithoutNameOrWithARepeatIsRefused) {
    const QString path = dir.filePath("in.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#Full,E-Mail,Phone\r\nann,a@b.c,1\r\n");
    file.close();
    CContactImportSheet sheet;
    script.Then([&](CKitDialog& d) {
        auto& s = static_cast<CContactImportSheet&>(d);
        KitType(s.Page(0), 1266, path);
        s.Next();
        auto* map = static_cast<CContactMapPage*>(s.Page(1))->Map();
        EXPECT_FALSE(map->Checked(0));
        EXPECT_TRUE(map->Checked(1));
        s.Next();                 // no Name
        map->SetChecked(0, true); // mapped to Name by default
        map->SetChecked(2, true);
        map->SetChoice(2, 1); // E-Mail twice
        s.Next();
        map->SetChoice(2, 15);
        s.Next();
        EXPECT_EQ(2, s.CurrentPage());
        return PressButton(d, 2);
    });
    KitExec(sheet);
    EXPECT_EQ((QStringList{KitString(62857), KitString(62857)}), messages.Texts());
    ASSERT_EQ(1u, sheet.parsed.size());
    EXPECT_EQ("ann", sheet.parsed[0].cn);
    EXPECT_EQ("1", sheet.parsed[0].telephonenumber);
}

TEST_F(ContactFilesTest, TheFilePageNamesWhatIsMissing) {
    CContactImportSheet sheet;
    script.Then([&](CKitDialog& d) {
        auto& s = static_cast<CContactImportSheet&>(d);
        KitType(s.Page(0), 1266, "x.csv");
        KitSetChecked(s.Page(0), 1276, true);
        s.Next();
        KitType(s.Page(0), 1281, "!");
        KitSetChecked(s.Page(0), 1280, true);
        s.Next();
        KitType(s.Page(0), 1282, "|");
        s.Next();
        EXPECT_EQ(1, s.CurrentPage());
        return PressButton(d, 2);
    });
    KitExec(sheet);
    EXPECT_EQ((QStringList{KitString(61690), KitString(61691)}), messages.Texts());
    EXPECT_EQ(QChar('!'), sheet.FilePage()->comment);
    EXPECT_EQ(QChar('|'), sheet.FilePage()->separator);
}

} // namespace
