#include "admin/frame/messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

AdminMessageHook& Hook() {
    static AdminMessageHook hook;
    return hook;
}

QString& SystemName() {
    static QString name = QStringLiteral("Quorvel Mail Server");
    return name;
}

} // namespace

QString AdminTr(const char* text) {
    return QCoreApplication::translate("Admin", text);
}

int AdminMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                 QMessageBox::StandardButtons buttons) {
    if (Hook())
        return Hook()(text, icon);
    QMessageBox box(icon, SystemName(), text, buttons, parent);
    return box.exec();
}

int AdminMessage(QWidget* parent, const QString& text, QMessageBox::Icon icon,
                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    if (Hook())
        return Hook()(text, icon);
    QMessageBox box(icon, SystemName(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

void SetAdminMessageHook(AdminMessageHook hook) {
    Hook() = std::move(hook);
}

void SetAdminSystemName(const QString& name) {
    SystemName() = name;
}

QString AdminSystemName() {
    return SystemName();
}

namespace {
AdminUrlOpener& Opener() {
    static AdminUrlOpener opener;
    return opener;
}
} // namespace

bool AdminOpenUrl(const QString& target) {
    if (Opener())
        return Opener()(target);
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void SetAdminUrlOpener(AdminUrlOpener opener) {
    Opener() = std::move(opener);
}
