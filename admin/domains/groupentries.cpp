#include "admin/domains/groupentries.h"

#include "admin/kit/kitfiles.h"
#include "common/strutil.h"

namespace {

constexpr int kEntryCapacity = 64;

std::pair<std::string, std::string> SplitAddress(const std::string& address) {
    const size_t at = address.find('@');
    if (at == std::string::npos)
        return {address, {}};
    return {address.substr(0, at), address.substr(at + 1)};
}

// Whether a quoted value is still open at the end of the text, read as the RFC 4180 reader
// reads it: a quote opens a value only at the start of a field.
bool EndsInsideQuotes(const QString& text, QChar separator) {
    bool quoted = false, fieldStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                    ++i;
                else
                    quoted = false;
            }
        } else if (c == QLatin1Char('"') && fieldStart) {
            quoted = true;
        }
        fieldStart = !quoted && (c == separator || c == QLatin1Char('\n'));
    }
    return quoted;
}

} // namespace

bool SameAddress(const std::string& name1, const std::string& domain1, const std::string& name2,
                 const std::string& domain2, const std::string& primary) {
    if (name1 != name2)
        return false;
    if (EqualsNoCase(domain1, domain2))
        return true;
    return (domain1.empty() && !domain2.empty() && EqualsNoCase(domain2, primary)) ||
           (domain2.empty() && !domain1.empty() && EqualsNoCase(domain1, primary));
}

int FindEntry(const GroupEntries& entries, const std::string& name, const std::string& domain,
              const std::string& primary) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (SameAddress(entries[i].name, entries[i].domain, name, domain, primary))
            return static_cast<int>(i);
    return -1;
}

GroupEntries ReadAddressList(const std::string& text, const std::vector<UserItem>& accounts,
                             const std::string& primary) {
    GroupEntries entries;
    if (text.empty())
        return entries;
    for (const std::string& piece : SplitString(text, ";")) {
        const auto [name, domain] = SplitAddress(piece);
        UserItem entry;
        entry.name = name;
        entry.domain = domain;
        for (const UserItem& account : accounts) {
            if (SameAddress(account.name, account.domain, name, domain, primary)) {
                entry = account;
                break;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string WriteAddressList(const GroupEntries& entries, const std::string& primary) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ';';
        const UserItem& entry = entries[i];
        text += entry.name;
        if (!entry.domain.empty() && !EqualsNoCase(entry.domain, primary))
            text += "@" + entry.domain;
    }
    return text;
}

UserItem EntryOfAddress(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    UserItem entry;
    entry.name = address.left(at < 0 ? address.size() : at).left(kEntryCapacity).toStdString();
    if (at >= 0)
        entry.domain = address.mid(at + 1).left(kEntryCapacity).toStdString();
    return entry;
}

QString MemberFileText(const GroupEntries& entries, const std::string& primary) {
    QString text;
    for (const UserItem& entry : entries) {
        const std::string& domain = entry.domain.empty() ? primary : entry.domain;
        text += KitQuoteField(QString::fromStdString(entry.name + "@" + domain), QLatin1Char(','));
        text += QStringLiteral("\r\n");
    }
    return text;
}

QStringList MemberFileAddresses(const QString& text, QChar comment, QChar separator) {
    // Physical lines are joined while a quoted value is open (a quoted line break), so that a
    // comment is recognised only at the start of a record.
    QStringList records;
    QString record;
    bool open = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString piece = line;
        if (piece.endsWith(QLatin1Char('\r')))
            piece.chop(1);
        if (open)
            record += QStringLiteral("\n") + piece;
        else
            record = piece;
        if (separator != QLatin1Char('"') && EndsInsideQuotes(record, separator)) {
            open = true;
            continue;
        }
        open = false;
        records << record;
    }
    if (open)
        records << record;

    QStringList addresses;
    for (const QString& line : records) {
        if (line.isEmpty() || line.front() == comment)
            continue;
        if (separator == QLatin1Char('"')) { // no quoting with the quote as separator
            addresses << line.split(separator).last();
            continue;
        }
        const QList<QStringList> fields = KitSplitRecords(line, separator);
        if (!fields.isEmpty() && !fields.front().isEmpty())
            addresses << fields.front().last();
    }
    return addresses;
}
