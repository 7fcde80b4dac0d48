#include "admin/kit/kitstrings.h"

#include <QCoreApplication>

#include <map>

namespace {

const KitStringEntry kShared[] = {
    {61409, QT_TRANSLATE_NOOP("AdminStrings", "The mail server is not available.")},
    {61451, QT_TRANSLATE_NOOP("AdminStrings", "The server has not responded.")},
    {62849, QT_TRANSLATE_NOOP("AdminStrings", "You didn't login or session timed-out! Please login again.")},
    {61402, QT_TRANSLATE_NOOP("AdminStrings", "Are you sure you want to delete the selected account(s)?")},
    {61641, QT_TRANSLATE_NOOP("AdminStrings", "Insufficient rights to complete the operation.")},
    {61464, QT_TRANSLATE_NOOP("AdminStrings", "Operation failed.")},
    {61249, QT_TRANSLATE_NOOP("AdminStrings",
                              "You have modified some data in the current page.  \nSave the changes?")},
    {61646, QT_TRANSLATE_NOOP("AdminStrings", "Unlimited")},
    {61716, QT_TRANSLATE_NOOP("AdminStrings", "Please enter no more than %1 characters.")},
    {61546, QT_TRANSLATE_NOOP("AdminStrings", "OK")},
    {61547, QT_TRANSLATE_NOOP("AdminStrings", "Cancel")},
    {61548, QT_TRANSLATE_NOOP("AdminStrings", "< Back")},
    {61549, QT_TRANSLATE_NOOP("AdminStrings", "Next >")},
    {61550, QT_TRANSLATE_NOOP("AdminStrings", "Finish")},
    {61647, QT_TRANSLATE_NOOP("AdminStrings", "GB")},
    {61629, QT_TRANSLATE_NOOP("AdminStrings", "MB")},
    {61630, QT_TRANSLATE_NOOP("AdminStrings", "KB")},
    {61631, QT_TRANSLATE_NOOP("AdminStrings", "B")},
    {90001, QT_TRANSLATE_NOOP("AdminStrings", "Please enter an integer.")},
    {90002, QT_TRANSLATE_NOOP("AdminStrings", "Please enter an integer between %1 and %2.")},
    {90010, QT_TRANSLATE_NOOP("AdminStrings", "Add")},
    {90011, QT_TRANSLATE_NOOP("AdminStrings", "Modify")},
    {90012, QT_TRANSLATE_NOOP("AdminStrings", "Delete")},
    {90013, QT_TRANSLATE_NOOP("AdminStrings", "Refresh")},
    {90014, QT_TRANSLATE_NOOP("AdminStrings", "Apply")},
    {90015, QT_TRANSLATE_NOOP("AdminStrings", "Reset")},
    {90016, QT_TRANSLATE_NOOP("AdminStrings", "Up")},
    {90017, QT_TRANSLATE_NOOP("AdminStrings", "Down")},
    {90018, QT_TRANSLATE_NOOP("AdminStrings", "Remove")},
    {90020, QT_TRANSLATE_NOOP("AdminStrings", "%1 is not a valid mail address.")},
    {90021, QT_TRANSLATE_NOOP("AdminStrings", "Please enter a valid IP address.")},
    {90030, QT_TRANSLATE_NOOP("AdminStrings", "The file %1 cannot be opened.")},
    {90031, QT_TRANSLATE_NOOP("AdminStrings", "The file %1 could not be written; nothing was kept.")},
    {90040, QT_TRANSLATE_NOOP("AdminStrings", "days")},
    {90041, QT_TRANSLATE_NOOP("AdminStrings", "hours")},
    {90042, QT_TRANSLATE_NOOP("AdminStrings", "minutes")},
    {90043, QT_TRANSLATE_NOOP("AdminStrings", "seconds")},
    {90044, QT_TRANSLATE_NOOP("AdminStrings", "%1 is not a whole number of %2.")},
};

std::map<int, const char*>& Table() {
    static std::map<int, const char*> table = [] {
        std::map<int, const char*> t;
        for (const KitStringEntry& entry : kShared)
            t[entry.id] = entry.text;
        return t;
    }();
    return table;
}

} // namespace

void KitAddStrings(const KitStringEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i)
        Table()[entries[i].id] = entries[i].text;
}

QString KitString(int id) {
    auto it = Table().find(id);
    if (it == Table().end())
        return QStringLiteral("#%1").arg(id);
    return QCoreApplication::translate("AdminStrings", it->second);
}

QString KitString(int id, const QString& a1) {
    return KitString(id).arg(a1);
}

QString KitString(int id, const QString& a1, const QString& a2) {
    return KitString(id).arg(a1, a2);
}

QString KitTr(const char* text) {
    return QCoreApplication::translate("Admin", text);
}
