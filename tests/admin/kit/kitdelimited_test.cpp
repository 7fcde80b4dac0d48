// The delimited files of the imports and exports: what a line written here reads back as, the
// header and comment lines that never become records, and the owner-only file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "../qtenvironment.h"
#include "admin/kit/kitfiles.h"
#include "admin/kit/kitimport.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(KitDelimitedFile, WrittenLinesReadBackFieldForField) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    const QList<QStringList> rows = {
        {"tom@a.test", "Lee, Tom", "1 Road\r\nTown", "say \"hi\"", ""},
        {"ann@a.test", "", "#not a comment", "x;y", "last"},
    };
    QString text = QStringLiteral("# utf-8\r\n") +
                   KitDelimitedLine({"#Mailbox", "Full name", "Address", "Note", "X"}, ',');
    for (const QStringList& row : rows)
        text += KitDelimitedLine(row, ',');
    ASSERT_TRUE(KitWriteTextFile(path, text));
    KitDelimitedFile file;
    ASSERT_TRUE(KitReadDelimitedFile(path, ',', '#', file));
    EXPECT_TRUE(file.utf8Line);
    EXPECT_EQ((QStringList{"Mailbox", "Full name", "Address", "Note", "X"}), file.header);
    EXPECT_EQ(rows, file.records);
}

TEST(KitDelimitedFile, HeaderBomAndCommentLinesAreNeverRecords) {
    QTemporaryDir dir;
    const struct {
        QByteArray bytes;
        QStringList header;
        QList<QStringList> records;
    } cases[] = {
        // A header without the comment character is still the header.
        {"\xEF\xBB\xBFMailbox,Full name\r\nbob,Bob\r\n", {"Mailbox", "Full name"}, {{"bob", "Bob"}}},
        // Without a separator the header is one name, taken whole.
        {"# UTF-8\n#Mailbox;Password\n#skipped;x\n\ncarol;pw\n", {"#Mailbox;Password"}, {{"carol;pw"}}},
        {"#Mailbox\ndave\n", {"#Mailbox"}, {{"dave"}}},
        {"", {}, {}},
    };
    const QString path = dir.filePath("in.csv");
    for (const auto& c : cases) {
        WriteBytes(path, c.bytes);
        KitDelimitedFile file;
        ASSERT_TRUE(KitReadDelimitedFile(path, ',', '#', file));
        EXPECT_EQ(c.header, file.header) << c.bytes.toStdString();
        EXPECT_EQ(c.records, file.records) << c.bytes.toStdString();
    }
    KitDelimitedFile file;
    EXPECT_FALSE(KitReadDelimitedFile(dir.filePath("missing.csv"), ',', '#', file));
}

TEST(KitDelimitedFile, APrivateFileIsTheOwnersAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.csv");
    ASSERT_TRUE(KitWritePrivateTextFile(path, "a,b\r\n"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.toLocal8Bit().constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // A folder that cannot be written leaves nothing behind.
    EXPECT_FALSE(KitWritePrivateTextFile(dir.filePath("no/such/folder.csv"), "x"));
}

TEST(KitFieldMap, RowsAreCheckedWhereACaptionMatches) {
    CKitFieldMap map(1264, "File", "Target");
    map.Fill({"mailbox", "Other", "Full Name"}, {"Mailbox", "Password", "Full name"}, -1);
    ASSERT_EQ(3, map.RowCount());
    EXPECT_TRUE(map.Checked(0));
    EXPECT_EQ(0, map.Choice(0));
    EXPECT_FALSE(map.Checked(1));
    EXPECT_EQ(-1, map.Choice(1));
    EXPECT_EQ(2, map.Choice(2));
    map.SetChecked(1, true);
    map.SetChoice(1, 1);
    EXPECT_TRUE(map.Checked(1));
    EXPECT_EQ(1, map.Choice(1));
}

} // namespace
