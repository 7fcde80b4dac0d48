#include "admin/kit/kitfiles.h"

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSaveFile>
#include <QSortFilterProxyModel>

#include "admin/kit/kitstrings.h"
#include "admin/kit/kitview.h"

QString IKitFileDialogs::FolderName(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

QString IKitFileDialogs::ProgramName(QWidget* parent, const QString& caption) {
    std::unique_ptr<QFileDialog> dialog = KitProgramDialog(parent, caption);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().front();
}

namespace {

// Folders, and the files that can be run (the file model's own permission filter cannot say
// "executable, whatever else").
class CProgramFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }
};

} // namespace

std::unique_ptr<QFileDialog> KitProgramDialog(QWidget* parent, const QString& caption) {
    auto dialog = std::make_unique<QFileDialog>(parent, caption);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // A desktop's own dialog would not keep to the executable files.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setProxyModel(new CProgramFilter(dialog.get()));
    dialog->setNameFilters({KitTr("Programs (*)"), KitTr("Executable Files (*.exe *.bat *.com)")});
    return dialog;
}

namespace {

class CPlatformFileDialogs : public IKitFileDialogs {
  public:
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    }
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter,
                         const QString& defaultSuffix) override {
        return SaveFileNameProposed(parent, caption, filter, defaultSuffix, QString());
    }
    QString SaveFileNameProposed(QWidget* parent, const QString& caption, const QString& filter,
                                 const QString& defaultSuffix, const QString& proposed) override {
        QFileDialog dialog(parent, caption, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(defaultSuffix);
        if (!proposed.isEmpty())
            dialog.selectFile(proposed);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().front();
    }
};

IKitFileDialogs* g_dialogs = nullptr;

} // namespace

void SetKitFileDialogs(IKitFileDialogs* dialogs) {
    g_dialogs = dialogs;
}

IKitFileDialogs& KitFileDialogs() {
    static CPlatformFileDialogs platform;
    return g_dialogs ? *g_dialogs : platform;
}

QString KitFileFilter(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty())
            filters << parts[i];
    return filters.join(QStringLiteral(";;"));
}

bool KitReadTextFile(const QString& path, QString& text, QWidget* parent) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (parent)
            KitMessage(parent, KitString(KitText::FileOpenFailed, path), QMessageBox::Critical);
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    text = QString::fromUtf8(bytes);
    return true;
}

namespace {
bool WriteTextFile(const QString& path, const QString& text, QWidget* parent, bool ownerOnly) {
    // QSaveFile writes beside the target and renames on commit: a failed write leaves no
    // partial file behind.
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    bool ok = file.open(QIODevice::WriteOnly);
    // The temporary file becomes the target: restrict it before a byte is written.
    if (ok && ownerOnly)
        ok = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ok = ok && file.write(bytes) == bytes.size();
    ok = ok && file.commit();
    if (!ok) {
        file.cancelWriting();
        if (parent)
            KitMessage(parent, KitString(KitText::FileWriteFailed, path), QMessageBox::Critical);
    }
    return ok;
}
} // namespace

bool KitWriteTextFile(const QString& path, const QString& text, QWidget* parent) {
    return WriteTextFile(path, text, parent, false);
}

bool KitWritePrivateTextFile(const QString& path, const QString& text, QWidget* parent) {
    return WriteTextFile(path, text, parent, true);
}

QString KitQuoteField(const QString& value, QChar separator) {
    if (!value.contains(separator) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QList<QStringList> KitSplitRecords(const QString& text, QChar separator) {
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            any = true;
        } else if (c == separator) {
            fields << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty()) {
                fields << field;
                records << fields;
            }
            fields.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty()) {
        fields << field;
        records << fields;
    }
    return records;
}

bool KitReadDelimitedFile(const QString& path, QChar separator, QChar comment, KitDelimitedFile& file,
                          QWidget* parent) {
    file = {};
    QString text;
    if (!KitReadTextFile(path, text, parent))
        return false;
    QList<QStringList> records = KitSplitRecords(text, separator);
    qsizetype next = 0;
    if (!records.isEmpty() && records[0].size() == 1 &&
        records[0][0].compare(QLatin1String("# utf-8"), Qt::CaseInsensitive) == 0) {
        file.utf8Line = true;
        ++next;
    }
    if (next < records.size()) {
        file.header = records[next++];
        if (file.header.size() > 1 && file.header[0].startsWith(comment))
            file.header[0].remove(0, 1);
    }
    for (; next < records.size(); ++next) {
        const QStringList& record = records[next];
        const bool empty = record.size() == 1 && record[0].isEmpty();
        if (!empty && !record[0].startsWith(comment))
            file.records << record;
    }
    return true;
}

QString KitDelimitedLine(const QStringList& values, QChar separator) {
    QStringList quoted;
    for (const QString& value : values)
        quoted << KitQuoteField(value, separator);
    return quoted.join(separator) + QStringLiteral("\r\n");
}
