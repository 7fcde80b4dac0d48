#include "server/imap/imapmessage.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "common/mailtext.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "server/imap/imapmime.h"
#include "server/imap/imapstring.h"
#include "server/mailstore/mailboxstore.h"

std::optional<std::string> ReadClientMessage(const std::filesystem::path& path) {
    std::optional<std::string> wire = ReadFileNoFollow(path);
    if (!wire)
        return std::nullopt;
    std::string text = UnstuffWireText(*wire);
    // A message whose last line had no end was stored with one, which the
    // wire form needs; the client size in the name says so.
    const std::int64_t size = ClientSizeOfName(path.filename().string());
    if (size >= 0 && text.size() == static_cast<size_t>(size) + 2 && text.ends_with("\r\n"))
        text.resize(static_cast<size_t>(size));
    return text;
}

std::string ReadClientHeader(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string wire;
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        wire.append(buffer, static_cast<size_t>(in.gcount()));
        if (HeaderLength(wire) < wire.size())
            break;
    }
    std::string text = UnstuffWireText(wire);
    text.resize(HeaderLength(text));
    return text;
}

size_t HeaderLength(std::string_view message) {
    if (message.substr(0, 2) == "\r\n")
        return 2;
    if (message.substr(0, 1) == "\n")
        return 1;
    size_t crlf = message.find("\r\n\r\n");
    size_t lf = message.find("\n\n");
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 1 <= lf))
        return crlf + 4;
    if (lf != std::string_view::npos)
        return lf + 2;
    return message.size();
}

std::string HeaderValue(const std::vector<HeaderField>& fields, std::string_view name) {
    const std::string wanted = ToLower(name);
    for (const HeaderField& field : fields)
        if (ToLower(field.name) == wanted)
            return field.value;
    return {};
}

std::string SelectHeaderFields(std::string_view header, const std::vector<std::string>& names, bool exclude) {
    std::vector<std::string> wanted;
    for (const std::string& name : names)
        wanted.push_back(ToLower(name));
    std::string out;
    for (const HeaderField& field : ParseHeaderFields(header)) {
        bool listed = false;
        const std::string name = ToLower(field.name);
        for (const std::string& w : wanted)
            listed = listed || w == name;
        if (listed != exclude)
            out += field.raw;
    }
    return out + "\r\n";
}

std::string BuildAddressList(std::string_view value) {
    std::vector<MimeAddress> addresses = ParseAddressField(value);
    if (addresses.empty())
        return "NIL";
    std::string out = "(";
    for (const MimeAddress& a : addresses) {
        if (a.groupStart)
            out += "(NIL NIL " + ImapString(a.name) + " NIL)";
        else if (a.groupEnd)
            out += "(NIL NIL NIL NIL)";
        else
            out +=
                "(" + ImapNString(a.name) + " NIL " + ImapString(a.local) + " " + ImapString(a.domain) + ")";
    }
    return out + ")";
}

std::string BuildEnvelope(const std::vector<HeaderField>& fields) {
    auto value = [&](const char* name) { return HeaderValue(fields, name); };
    auto list = [&](const char* name) {
        std::string v = value(name);
        return v.empty() ? std::string("NIL") : BuildAddressList(v);
    };
    std::string from = list("from");
    std::string sender = list("sender");
    std::string replyTo = list("reply-to");
    std::string out =
        "(" + ImapNString(value("date")) + " " + ImapNString(value("subject")) + " " + from + " ";
    out += (sender == "NIL" ? from : sender) + " " + (replyTo == "NIL" ? from : replyTo) + " ";
    out += list("to") + " " + list("cc") + " " + list("bcc") + " ";
    out += ImapNString(value("in-reply-to")) + " " + ImapNString(value("message-id")) + ")";
    return out;
}

std::optional<std::time_t> NameTime(std::string_view name) {
    // Delivery and APPEND names begin with the time they were written.
    long long seconds = 0;
    size_t digits = 0;
    while (digits < name.size() && digits < 12 && name[digits] >= '0' && name[digits] <= '9')
        seconds = seconds * 10 + (name[digits++] - '0');
    if (digits >= 9 && digits < name.size() && name[digits] == '.' && seconds < 4102444800LL)
        return static_cast<std::time_t>(seconds);
    return std::nullopt;
}

std::time_t MessageTime(const std::filesystem::path& path) {
    if (auto named = NameTime(path.filename().string()))
        return *named;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mtime;
    return std::time(nullptr);
}

std::string FormatInternalDate(std::time_t when) {
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    std::string zone = GetTimeZoneOffset(when);
    if (zone.empty())
        zone = "+0000";
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %s", local.tm_mday,
                  Months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  zone.c_str());
    return text;
}

bool ParseInternalDate(std::string_view text, std::time_t& when) {
    static const char* const Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // "dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly with a leading blank.
    std::string date(text);
    if (!date.empty() && date[0] == ' ')
        date.erase(0, 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    char month[4] = {}, sign = 0;
    unsigned zone = 0;
    if (std::sscanf(date.c_str(), "%2d-%3c-%4d %2d:%2d:%2d %c%4u%n", &day, month, &year, &hour, &minute,
                    &second, &sign, &zone, &consumed) != 8 ||
        static_cast<size_t>(consumed) != date.size() || (sign != '+' && sign != '-'))
        return false;
    int monthIndex = -1;
    for (int i = 0; i < 12; ++i)
        if (ToLower(month) == Months[i])
            monthIndex = i;
    if (monthIndex < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60 ||
        zone % 100 > 59 || zone / 100 > 23)
        return false;
    std::tm parts{};
    parts.tm_mday = day;
    parts.tm_mon = monthIndex;
    parts.tm_year = year - 1900;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const std::time_t local = timegm(&parts);
    const long offset = static_cast<long>(zone / 100 * 3600 + zone % 100 * 60);
    when = sign == '+' ? local - offset : local + offset;
    return when >= 0;
}
