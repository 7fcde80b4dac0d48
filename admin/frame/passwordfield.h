#pragma once

// Passwords of the server's accounts and administrators as they are typed: the server takes
// at most MaxPasswordLength bytes of UTF-8 and refuses a longer one, so the tool refuses it
// first and says why instead of cutting it where it is typed.

#include <QString>

class QWidget;

// True when the server takes the password; otherwise tells why (warning icon) and is false.
bool AdminPasswordFits(QWidget* parent, const QString& password);
// That message.
QString AdminPasswordTooLongText();
