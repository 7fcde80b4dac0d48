#pragma once

// File dialogs behind an interface (tests answer them), and the tool's text files: UTF-8
// without a byte-order mark when written, a leading byte-order mark skipped when read.

#include <QString>
#include <QWidget>

#include <memory>

class QFileDialog;

class IKitFileDialogs {
  public:
    virtual ~IKitFileDialogs() = default;
    // The chosen file, or empty when cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter,
                                 const QString& defaultSuffix) = 0;
    // The same with a proposed file name; asks before an existing file is replaced.
    virtual QString SaveFileNameProposed(QWidget* parent, const QString& caption, const QString& filter,
                                         const QString& defaultSuffix, const QString& proposed) {
        (void)proposed;
        return SaveFileName(parent, caption, filter, defaultSuffix);
    }
    // A folder chosen in the folder browser, starting at start; empty when cancelled.
    virtual QString FolderName(QWidget* parent, const QString& caption, const QString& start);
    // A program to run chosen in KitProgramDialog; empty when cancelled.
    virtual QString ProgramName(QWidget* parent, const QString& caption);
};
// The open dialog for a program: every executable file whatever its name (programs here
// seldom have an extension), and as a second choice those named *.exe, *.bat or *.com.
std::unique_ptr<QFileDialog> KitProgramDialog(QWidget* parent, const QString& caption);
// The process-wide dialogs (not owned); nullptr: the platform's QFileDialog.
void SetKitFileDialogs(IKitFileDialogs* dialogs);
IKitFileDialogs& KitFileDialogs();

// The platform filter ("CSV Files (*.csv);;...") of an old "text|pattern|text|pattern||" one.
QString KitFileFilter(const QString& pipeFilter);

// Reads the whole file as UTF-8, skipping a leading byte-order mark. False (with the message
// 90030 naming the file when parent is given) when it cannot be opened.
bool KitReadTextFile(const QString& path, QString& text, QWidget* parent = nullptr);
// Writes the text as UTF-8 without a byte-order mark, checking every write; a failed write
// removes the partial file and, with a parent, says so (90031). True when all was written.
bool KitWriteTextFile(const QString& path, const QString& text, QWidget* parent = nullptr);
// RFC 4180: a value with the separator, a quote or a line break goes in double quotes,
// quotes doubled.
QString KitQuoteField(const QString& value, QChar separator);
// Splits the lines of a file made with KitQuoteField (quoted line breaks stay in the value).
QList<QStringList> KitSplitRecords(const QString& text, QChar separator);

// The delimited files of the imports and exports (users, contacts): an optional "# utf-8"
// line, a line of field names, then one record per line; values in RFC 4180 quotes where
// they hold the separator, a quote or a line break, so an export re-imports field for field.
struct KitDelimitedFile {
    bool utf8Line = false;      // the file began with "# utf-8"
    QStringList header;         // the field names, a leading comment character dropped
    QList<QStringList> records; // data records only: the header and comment lines never
};
// Reads the file (byte-order mark skipped). False when it cannot be opened (with 90030 when
// parent is given).
bool KitReadDelimitedFile(const QString& path, QChar separator, QChar comment, KitDelimitedFile& file,
                          QWidget* parent = nullptr);
// One line of the file: the values quoted as needed, joined with the separator, CR LF.
QString KitDelimitedLine(const QStringList& values, QChar separator);
// KitWriteTextFile for a file that may hold secrets: created for its owner only (0600).
bool KitWritePrivateTextFile(const QString& path, const QString& text, QWidget* parent = nullptr);
