// The wizard's window: the first mailbox, its domain and password, the
// switches, and the report of a setup as it grows. The setup itself runs on
// a worker thread so that the window stays responsive.
#pragma once

#include <QDialog>
#include <atomic>
#include <filesystem>
#include <thread>

#include "initializers/setupsequence.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CInitSetupDlg : public QDialog {
    Q_OBJECT
  public:
    // An empty folder means the folder of this program.
    explicit CInitSetupDlg(const std::filesystem::path& programFolder = {}, QWidget* parent = nullptr);
    ~CInitSetupDlg() override;

    const WizardSettings& Settings() const { return m_settings; }
    bool IsRunning() const { return m_running; }
    // The outcomes of the last setup: domain, mailbox, SMTP options.
    int DomainOutcome() const { return m_outcomes[0]; }
    int MailboxOutcome() const { return m_outcomes[1]; }
    int SmtpOutcome() const { return m_outcomes[2]; }

  signals:
    void SetupFinished();

  public slots:
    // The Setup button: checks the answers, then runs the setup.
    void OnOK();
    void ShowAbout();

  protected:
    void reject() override;

  private:
    friend class CDialogHost;
    void ShowReport(const QString& text);
    void Finish(int domain, int mailbox, int smtp);
    bool AskOnWindow(const QString& question);
    QString Text(int number) const;

    WizardSettings m_settings;
    QLabel* m_picture;
    QLineEdit* m_mailbox;
    QLineEdit* m_domain;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QCheckBox* m_smtpAuth;
    QCheckBox* m_allowRegister;
    QPushButton* m_setup;
    QPushButton* m_close;
    QPushButton* m_about;
    QPlainTextEdit* m_result;
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_closing{false};
    int m_outcomes[3] = {-1, -1, -1};
};

class CInitAboutDlg : public QDialog {
    Q_OBJECT
  public:
    CInitAboutDlg(const WizardSettings& settings, QWidget* parent = nullptr);
};
