#include "admin/frame/passwordfield.h"

#include "admin/frame/messages.h"
#include "common/accounts/passwords.h"

QString AdminPasswordTooLongText() {
    return AdminTr(AdminText::PasswordTooLong).arg(MaxPasswordLength);
}

bool AdminPasswordFits(QWidget* parent, const QString& password) {
    if (static_cast<size_t>(password.toUtf8().size()) <= MaxPasswordLength)
        return true;
    AdminMessage(parent, AdminPasswordTooLongText(), QMessageBox::Warning);
    return false;
}
