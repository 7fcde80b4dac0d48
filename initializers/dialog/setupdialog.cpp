#include "initializers/dialog/setupdialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <future>
#include <memory>

#include "common/strutil.h"
#include "initializers/wizardstores.h"

namespace {

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The picture beside the boxes, drawn so that no image file has to ship; a
// bitmap named by the branding replaces it.
QPixmap WizardPicture(const WizardSettings& settings, const std::string& file, int width, int height,
                      bool withName) {
    QPixmap picture;
    if (!file.empty())
        picture.load(Q((settings.programFolder / ReplaceChar(file, '\\', '/')).string()));
    if (!picture.isNull())
        return picture;
    picture = QPixmap(width, height);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
    gradient.setColorAt(1, QColor(0x8e, 0xb8, 0xe5));
    painter.fillRect(picture.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF letter(width * 0.15, height * 0.30, width * 0.70, width * 0.45);
    painter.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 2));
    painter.setBrush(Qt::white);
    painter.drawRect(letter);
    painter.drawLine(letter.topLeft(), letter.center());
    painter.drawLine(letter.topRight(), letter.center());
    if (!withName) {
        painter.end();
        return picture;
    }
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(6, height * 0.62, width - 12, height * 0.3), Qt::AlignHCenter | Qt::TextWordWrap,
                     Q(settings.systemName));
    return picture;
}

// A box whose typed letters become lower case.
QLineEdit* NameBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(64);
    QObject::connect(box, &QLineEdit::textEdited, box, [box](const QString& text) {
        QString lower = text.toLower();
        if (lower != text) {
            int cursor = box->cursorPosition();
            box->setText(lower);
            box->setCursorPosition(cursor);
        }
    });
    return box;
}

QLineEdit* PasswordBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(32);
    box->setEchoMode(QLineEdit::Password);
    return box;
}

} // namespace

// Reaches the window from the worker thread: the report through queued
// calls, a question through a call that waits for the answer.
class CDialogHost : public ISetupHost {
  public:
    explicit CDialogHost(CInitSetupDlg* dialog) : m_dialog(dialog) {}

    void ReportChanged(const std::string& report) override {
        QString text = Q(report);
        // The host lives on the worker's stack: the call keeps only the window.
        CInitSetupDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(
            dialog, [dialog, text] { dialog->ShowReport(text); }, Qt::QueuedConnection);
    }

    bool Ask(const std::string& question) override {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> future = answer->get_future();
        QString text = Q(question);
        CInitSetupDlg* dialog = m_dialog;
        QMetaObject::invokeMethod(
            dialog, [dialog, answer, text] { answer->set_value(dialog->AskOnWindow(text)); },
            Qt::QueuedConnection);
        // A window that is going away answers no.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (dialog->m_closing)
                return false;
        return future.get();
    }

  private:
    CInitSetupDlg* m_dialog;
};

CInitSetupDlg::CInitSetupDlg(const std::filesystem::path& programFolder, QWidget* parent) : QDialog(parent) {
    m_settings = LoadWizardSettings(programFolder);
    auto text = [&](const char* key, const char* builtIn) {
        return Q(ReadWizardText(m_settings, "InitSetup", key, builtIn));
    };
    setWindowTitle(text("caption", "Initialize Wizard Tool"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_picture = new QLabel(this);
    m_picture->setObjectName("picture");
    m_picture->setPixmap(WizardPicture(m_settings, m_settings.wizardBitmap, 168, 360, true));

    auto* mailboxLabel = new QLabel(text("mailbox", "New mailbox name"), this);
    m_mailbox = NameBox(this, "mailbox");
    m_domain = NameBox(this, "domain");
    auto* passwordLabel = new QLabel(text("password", "Password"), this);
    m_password = PasswordBox(this, "password");
    auto* confirmLabel = new QLabel(text("confirmpwd", "Confirm password"), this);
    m_confirm = PasswordBox(this, "confirm");
    mailboxLabel->setBuddy(m_mailbox);
    passwordLabel->setBuddy(m_password);
    confirmLabel->setBuddy(m_confirm);

    m_smtpAuth = new QCheckBox(text("smtpauth", "Close open relay (Need SMTP authentication)"), this);
    m_smtpAuth->setObjectName("smtpauth");
    m_smtpAuth->setChecked(true);
    m_smtpAuth->setEnabled(false);
    m_allowRegister = new QCheckBox(text("allowregister", "Active register mailbox by webmail"), this);
    m_allowRegister->setObjectName("allowregister");

    m_setup = new QPushButton(text("setup", "Setup"), this);
    m_setup->setObjectName("setup");
    m_setup->setDefault(true);
    m_close = new QPushButton(text("close", "Close"), this);
    m_close->setObjectName("close");
    m_about = new QPushButton(Q(BuiltInMessage(MsgAbout)).replace("(&A)", "").prepend("&"), this);
    m_about->setObjectName("about");
    m_about->setAutoDefault(false);
    m_close->setAutoDefault(false);
    connect(m_setup, &QPushButton::clicked, this, &CInitSetupDlg::OnOK);
    connect(m_close, &QPushButton::clicked, this, &CInitSetupDlg::reject);
    connect(m_about, &QPushButton::clicked, this, &CInitSetupDlg::ShowAbout);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* resultLabel = new QLabel(text("result", "Initializers result"), this);
    m_result = new QPlainTextEdit(this);
    m_result->setObjectName("result");
    m_result->setReadOnly(true);
    m_result->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_result->setMinimumSize(420, 190);
    resultLabel->setBuddy(m_result);

    auto* fields = new QGridLayout;
    fields->addWidget(mailboxLabel, 0, 0, 1, 3);
    fields->addWidget(m_mailbox, 1, 0);
    fields->addWidget(new QLabel("@", this), 1, 1);
    fields->addWidget(m_domain, 1, 2);
    fields->addWidget(passwordLabel, 2, 0);
    fields->addWidget(confirmLabel, 2, 2);
    fields->addWidget(m_password, 3, 0);
    fields->addWidget(m_confirm, 3, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_about);
    buttons->addStretch();
    buttons->addWidget(m_setup);
    buttons->addWidget(m_close);
    auto* right = new QVBoxLayout;
    right->addLayout(fields);
    right->addWidget(m_smtpAuth);
    right->addWidget(m_allowRegister);
    right->addLayout(buttons);
    right->addWidget(line);
    right->addWidget(resultLabel);
    right->addWidget(m_result, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_picture, 0, Qt::AlignTop);
    layout->addLayout(right, 1);
}

CInitSetupDlg::~CInitSetupDlg() {
    m_closing = true;
    if (m_worker.joinable())
        m_worker.join();
}

QString CInitSetupDlg::Text(int number) const {
    return Q(LoadResultText(m_settings, number));
}

void CInitSetupDlg::OnOK() {
    if (m_running)
        return;
    SetupInput input;
    input.mailbox = m_mailbox->text().toStdString();
    input.domain = m_domain->text().toStdString();
    input.password = m_password->text().toStdString();
    input.confirm = m_confirm->text().toStdString();
    input.smtpAuth = m_smtpAuth->isChecked();
    input.allowRegister = m_allowRegister->isChecked();
    m_result->clear();
    if (int refused = CSetupSequence::CheckInput(input)) {
        QMessageBox::warning(this, Text(MsgCaption), Text(refused));
        return;
    }
    m_setup->setEnabled(false);
    m_close->setEnabled(false);
    m_running = true;
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this, input] {
        CDialogHost host(this);
        CSetupSequence sequence(m_settings, host);
        sequence.Run(input);
        // The built-in administrator, once: its password ends the report.
        const std::string password = NewPassword();
        if (AddBuiltInAdministrator(password) == 0)
            host.ReportChanged(sequence.Report() + ReplaceAll(AdminPasswordNotice(password), "\n", "\r\n"));
        int domain = sequence.DomainOutcome(), mailbox = sequence.MailboxOutcome(),
            smtp = sequence.SmtpOutcome();
        QMetaObject::invokeMethod(
            this, [this, domain, mailbox, smtp] { Finish(domain, mailbox, smtp); }, Qt::QueuedConnection);
    });
}

void CInitSetupDlg::ShowReport(const QString& text) {
    m_result->setPlainText(QString(text).replace("\r\n", "\n"));
    m_result->verticalScrollBar()->setValue(m_result->verticalScrollBar()->maximum());
}

void CInitSetupDlg::Finish(int domain, int mailbox, int smtp) {
    if (m_worker.joinable())
        m_worker.join();
    m_outcomes[0] = domain;
    m_outcomes[1] = mailbox;
    m_outcomes[2] = smtp;
    m_running = false;
    m_setup->setEnabled(true);
    m_close->setEnabled(true);
    emit SetupFinished();
}

bool CInitSetupDlg::AskOnWindow(const QString& question) {
    return QMessageBox::warning(this, Text(MsgCaption), QString(question).replace("\r\n", "\n"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CInitSetupDlg::reject() {
    // The setup is not left half done.
    if (!m_running)
        QDialog::reject();
}

void CInitSetupDlg::ShowAbout() {
    CInitAboutDlg about(m_settings, this);
    about.exec();
}

CInitAboutDlg::CInitAboutDlg(const WizardSettings& settings, QWidget* parent) : QDialog(parent) {
    auto text = [&](const char* key, const char* builtIn) {
        std::string value = ReadWizardText(settings, "InitAbout", key, builtIn);
        value = ReplaceAll(value, "%VERSION%", settings.version);
        return Q(ReplaceAll(value, "%COMPANYNAME%", settings.companyName));
    };
    setWindowTitle(text("caption", "About Initialize Wizard Tool"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* picture = new QLabel(this);
    picture->setObjectName("picture");
    picture->setPixmap(WizardPicture(settings, settings.aboutBitmap, 72, 72, false));
    auto* version = new QLabel(text("version", "Initialize Wizard Tool %VERSION%"), this);
    version->setObjectName("version");
    auto* copyright = new QLabel(text("copyright", "Copyright (C) %COMPANYNAME%"), this);
    copyright->setObjectName("copyright");
    auto* right = new QLabel(text("right", "All rights reserved."), this);
    right->setObjectName("right");
    auto* close = new QPushButton(text("close", "Close"), this);
    close->setObjectName("close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* lines = new QVBoxLayout;
    lines->addWidget(version);
    lines->addWidget(copyright);
    lines->addWidget(right);
    lines->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(lines, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);
}
