#pragma once

// The system backup view, feature 18: real-time mail backup and the data backup with its
// schedule (115.13 / 115.14), and the backup files of the server: back up now (115.10),
// restore (115.12) and delete (115.11).

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "admin/kit/kitlistview.h"
#include "admin/kit/kitsettingsview.h"

class CSystemBackupView;

// The expanded name format at the given local time (cut to 64 characters).
QString ExpandBackupFormat(const QString& format, const QDateTime& when);
// Rows of the backup file list: "name:seconds;..." to name and local date.
QList<QStringList> BackupFileRows(const QString& list, int dateOrder);

class CMailBackupPage : public CKitSettingsPage {
  public:
    explicit CMailBackupPage(CSystemBackupView* view);
    void Load(CXmlDoc& reply) override;
    // The mailbox addresses, checked only while mail goes to mailboxes.
    bool CheckAddresses();
    void WriteBody(CAdminRequest& request) const override;

  private:
    void UpdateControls();
    QCheckBox *m_enable, *m_local, *m_remote, *m_byAddress, *m_bySendRecv;
    QRadioButton *m_toMailbox, *m_toFolder;
    QLineEdit *m_localTo, *m_remoteTo, *m_preview;
    QComboBox* m_format;
};

class CDataBackupPage : public CKitSettingsPage {
  public:
    explicit CDataBackupPage(CSystemBackupView* view);
    void Load(CXmlDoc& reply) override;
    bool CheckFrequency();
    void WriteBody(CAdminRequest& request) const override;
    void OnBackup();
    void OnRestore();
    void OnDelete();
    void FillFileList();
    CKitReportList* FileList() const { return m_files; }

  private:
    QString SelectedFile();
    QString m_fileList;
    QRadioButton *m_config, *m_all;
    QComboBox *m_format, *m_unit;
    QLineEdit *m_preview, *m_frequency;
    QCheckBox* m_auto;
    CKitReportList* m_files;
};

class CSystemBackupView : public CKitSettingsView {
  public:
    explicit CSystemBackupView(IViewConnection* connection, QWidget* parent = nullptr);
    // The checks of this view leave the shown tab in front.
    bool Apply() override;
    void ShowBackupPath();
    CDataBackupPage* DataPage() const { return m_data; }

  protected:
    void BuildSetRequest(CAdminRequest& request) const override;

  private:
    CMailBackupPage* m_mail;
    CDataBackupPage* m_data;
};

void RegisterSystemBackupView();
