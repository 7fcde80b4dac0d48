#pragma once

// The numbered string table of the views: every text a view shows is taken from it by the
// number of the old tool's string table (61402, 61451, ...), translated through Qt's translator (context
// "AdminStrings"). Texts that had no number carry numbers from 90000 up.
// A view folder may add its own table at start (KitAddStrings) instead of editing this one.

#include <QString>

struct KitStringEntry {
    int id;
    const char* text; // UTF-8, marked with QT_TRANSLATE_NOOP("AdminStrings", ...)
};

// The text of the number (translated); "#id" for an unknown number, so a gap shows.
QString KitString(int id);
// %1, %2 ... of the text replaced by the arguments.
QString KitString(int id, const QString& a1);
QString KitString(int id, const QString& a1, const QString& a2);
// Adds a table (kept by pointer: static storage); an entry replaces one of the same number.
void KitAddStrings(const KitStringEntry* entries, size_t count);
template <size_t N> void KitAddStrings(const KitStringEntry (&entries)[N]) {
    KitAddStrings(entries, N);
}
// A caption or label without a number, translated in the context "Admin". Mark the literal
// for lupdate at the call site with QT_TRANSLATE_NOOP("Admin", ...) or use KitTr directly.
QString KitTr(const char* text);

// Numbers of the shared texts.
namespace KitText {
inline constexpr int ServerUnavailable = 61409; // "The mail server is not available."
inline constexpr int NoResponse = 61451;        // "The server has not responded."
inline constexpr int SessionEnded = 62849;      // "You didn't login or session timed-out! ..."
inline constexpr int DeleteConfirm = 61402;     // "Are you sure you want to delete the selected account(s)?"
inline constexpr int NoRights = 61641;          // "Insufficient rights to complete the operation."
inline constexpr int OperationFailed = 61464;   // "Operation failed."
inline constexpr int SaveChanges = 61249;       // "You have modified some data ... Save the changes?"
inline constexpr int Unlimited = 61646;         // "Unlimited"
inline constexpr int TooLong = 61716;           // "Please enter no more than %1 characters."
inline constexpr int Ok = 61546, Cancel = 61547, Back = 61548, Next = 61549, Finish = 61550;
inline constexpr int UnitGB = 61647, UnitMB = 61629, UnitKB = 61630, UnitB = 61631;
inline constexpr int NeedInteger = 90001;  // "Please enter an integer."
inline constexpr int IntegerRange = 90002; // "Please enter an integer between %1 and %2."
inline constexpr int Add = 90010, Modify = 90011, Delete = 90012, Refresh = 90013, Apply = 90014,
                     Reset = 90015, Up = 90016, Down = 90017, Remove = 90018;
inline constexpr int BadAddress = 90020;      // "%1 is not a valid mail address."
inline constexpr int BadIpAddress = 90021;    // "Please enter a valid IP address."
inline constexpr int FileOpenFailed = 90030;  // "The file %1 cannot be opened."
inline constexpr int FileWriteFailed = 90031; // "The file %1 could not be written; nothing was kept."
inline constexpr int Days = 90040, Hours = 90041, Minutes = 90042, Seconds = 90043;
inline constexpr int NotMultiple = 90044; // "%1 is not a whole number of %2."
} // namespace KitText
