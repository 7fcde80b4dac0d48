#pragma once

// The tool's texts and its one way of asking or telling the administrator: every message box
// is titled with the system name and goes through AdminMessage, which tests replace.

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include <functional>

namespace AdminText {
inline constexpr const char* ServerUnavailable =
    QT_TRANSLATE_NOOP("Admin", "The mail server is not available."); // 61409
inline constexpr const char* NoResponse =
    QT_TRANSLATE_NOOP("Admin", "The server has not responded."); // 61451
inline constexpr const char* SessionEnded =
    QT_TRANSLATE_NOOP("Admin", "You didn't login or session timed-out! Please login again."); // 62849
inline constexpr const char* LoginFailure =
    QT_TRANSLATE_NOOP("Admin", "Login failure!   User or password error or connection is denied."); // 61404
inline constexpr const char* PortRange =
    QT_TRANSLATE_NOOP("Admin", "Port must ranging between 1 and  65535!"); // 61565
// The server counts a password's UTF-8 bytes: an accented letter takes two of them.
inline constexpr const char* PasswordTooLong = QT_TRANSLATE_NOOP(
    "Admin", "The password is longer than the server takes: at most %1 bytes of UTF-8, that is %1 "
             "characters of plain ASCII (any other character counts as 2 to 4).");
inline constexpr const char* NoSession =
    QT_TRANSLATE_NOOP("Admin", "Can't get session from the server."); // 61408
inline constexpr const char* SaveChanges = QT_TRANSLATE_NOOP(
    "Admin", "You have modified some data in the current page.  \nSave the changes?"); // 61249
inline constexpr const char* PrimaryDomainFailure =
    QT_TRANSLATE_NOOP("Admin", "Read primary domain failure."); // 61510
inline constexpr const char* LanguageRestart = QT_TRANSLATE_NOOP(
    "Admin", "Language change success!  Would you like to close the application and restart it?"); // 61511
inline constexpr const char* LanguageFailure =
    QT_TRANSLATE_NOOP("Admin", "Language change failure."); // 61512
inline constexpr const char* AlreadyRunning =
    QT_TRANSLATE_NOOP("Admin", "This program has been run, Please check it."); // 61528
inline constexpr const char* SameVersion =
    QT_TRANSLATE_NOOP("Admin", "The latest version and the current version are the same."); // 61591
inline constexpr const char* NewVersion = QT_TRANSLATE_NOOP(
    "Admin",
    "At present, the latest version is %s \n\nNew function:\n%info\nDo you want to connect to the official "
    "site and download the latest version?"); // 61590
inline constexpr const char* VersionUnknown =
    QT_TRANSLATE_NOOP("Admin", "The latest version could not be read from the update server.");
inline constexpr const char* FrameTitle =
    QT_TRANSLATE_NOOP("Admin", "#SYSTEMNAME# -- Administration tool"); // 57346
inline constexpr const char* CertificateNew = QT_TRANSLATE_NOOP(
    "Admin",
    "The server %1 presents a certificate that no certificate authority of this system vouches for.\n\n"
    "SHA-256 fingerprint:\n%2\n\n"
    "Compare it with the fingerprint the server printed on its console when it started (its "
    "logs/system.log keeps it too), or with what\n"
    "openssl x509 -noout -fingerprint -sha256 -in certs/server.crt\n"
    "prints in the server's program folder. Trust this certificate and connect?");
inline constexpr const char* CertificateChanged = QT_TRANSLATE_NOOP(
    "Admin",
    "The server %1 presents another certificate than the one trusted before.\n\nNew SHA-256 "
    "fingerprint:\n%2\n\n"
    "If nobody changed the server's certificate, someone may be intercepting the connection.\nTrust the new "
    "certificate?");
inline constexpr const char* CertificateRefused =
    QT_TRANSLATE_NOOP("Admin", "The server's certificate was not trusted, so nothing was sent to it.");
inline constexpr const char* HelpMissing = QT_TRANSLATE_NOOP("Admin", "The help file %1 does not exist.");
inline constexpr const char* NoOpener = QT_TRANSLATE_NOOP(
    "Admin", "No program could be started to open the file\n%1\n\nThe desktop's opener (xdg-open) is not "
             "installed or failed. Open the file by hand from that path.");
} // namespace AdminText

// A text of the windows, translated (context "Admin").
QString AdminTr(const char* text);

// Shows the text; returns the button pressed (QMessageBox::StandardButton).
int AdminMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// The same with the button that Enter presses (a question whose safe answer is Cancel).
int AdminMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

// Replaces the message boxes (nullptr restores them): the hook gets the text and icon and
// answers with a button.
using AdminMessageHook = std::function<int(const QString& text, QMessageBox::Icon icon)>;
void SetAdminMessageHook(AdminMessageHook hook);

// The process-wide system name for the titles.
void SetAdminSystemName(const QString& name);
QString AdminSystemName();

// Opens a web page, mail link or help file with the desktop's opener; tests replace it.
using AdminUrlOpener = std::function<bool(const QString& target)>;
bool AdminOpenUrl(const QString& target);
void SetAdminUrlOpener(AdminUrlOpener opener);
