#include "server/adminsvc/adminvalues.h"

#include <cctype>
#include <functional>
#include <optional>

#include "common/mailtext.h"
#include "common/netinfo.h"
#include "common/strutil.h"
#include "common/textchecks.h"
#include "common/xmlcheck.h"
#include "platform/codepage.h"
#include "server/adminsvc/adminhandlers.h"

namespace {

// An entry of an address list: an address, or the leading part of one that
// ends at a separator ("192.168.", "fe80:").
bool IsAddressOrPrefix(std::string_view entry) {
    if (IsIpAddress(entry))
        return true;
    if (entry.empty() || (entry.back() != '.' && entry.back() != ':'))
        return false;
    bool dotted = entry.find(':') == std::string_view::npos;
    for (char c : entry)
        if (!(dotted ? (c >= '0' && c <= '9') || c == '.'
                     : std::isxdigit(static_cast<unsigned char>(c)) || c == ':'))
            return false;
    return !dotted || entry.find("..") == std::string_view::npos;
}

// A host name: labels of letters, digits, "-" and "_" joined by dots, none
// beginning or ending with "-".
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    for (const std::string& label : SplitString(name, ".", false)) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return false;
    }
    return true;
}

// name@domain: a local part of address characters and a domain name.
bool IsMailAddress(std::string_view address) {
    size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos)
        return false;
    for (char c : address.substr(0, at))
        if (!IsAddressChar(static_cast<unsigned char>(c)))
            return false;
    std::string_view domain = address.substr(at + 1);
    return domain.find('.') != std::string_view::npos && IsHostName(domain);
}

// Calls visit for every element below the current one, depth first.
void WalkElements(CXmlDoc& doc, const std::function<void(const std::string&, const std::string&)>& visit) {
    while (doc.FindChildElem()) {
        visit(doc.GetChildTagName(), doc.GetChildData());
        doc.IntoElem();
        WalkElements(doc, visit);
        doc.OutOfElem();
    }
}

} // namespace

bool RequestNumbersInRange(CXmlDoc& request, std::initializer_list<AdminNumberRule> rules) {
    bool ok = true;
    ForEachRequestField(request, [&](const std::string& tag, const std::string& data) {
        for (const AdminNumberRule& rule : rules)
            if (tag == rule.field)
                ok = ok && IsValidAdminValue(NumberRule(rule.field, rule.least, rule.most), data);
    });
    return ok;
}

bool IsValidAdminValue(const AdminValueRule& rule, const std::string& value) {
    switch (rule.form) {
    case AdminValueForm::Number: {
        std::optional<int64_t> number = value.empty() ? 0 : ParseWholeNumber(value);
        return number && *number >= rule.least && *number <= rule.most;
    }
    case AdminValueForm::Address:
        return value.empty() || IsIpAddress(value);
    case AdminValueForm::BindAddress:
        return value.empty() || IsListenableIpv4Address(value);
    case AdminValueForm::BindAnyFamily:
        return value.empty() || IsListenableIpv4Address(value) ||
               (!IsIpv4Address(value) && IsIpAddress(value));
    case AdminValueForm::AddressList:
        for (std::string& entry : SplitString(value, ";", true)) {
            TrimString(entry, TrimBoth, " \t");
            if (!entry.empty() && !IsAddressOrPrefix(entry))
                return false;
        }
        return true;
    case AdminValueForm::HostName:
        return value.empty() || IsIpAddress(value) || IsHostName(value);
    case AdminValueForm::MailAddress:
        return value.empty() || IsMailAddress(value);
    case AdminValueForm::Text:
        return static_cast<int64_t>(value.size()) <= rule.most;
    }
    return false;
}

bool RequestValuesValid(CXmlDoc& request, std::initializer_list<AdminValueRule> rules) {
    bool ok = true;
    request.ResetPos();
    if (request.FindElem("protocol"))
        WalkElements(request, [&](const std::string& tag, const std::string& data) {
            for (const AdminValueRule& rule : rules)
                if (tag == rule.field)
                    ok = ok && IsValidAdminValue(rule, data);
        });
    request.ResetPos();
    return ok;
}

bool RequestTextIsStorable(const CXmlDoc& request) {
    const std::string& markup = request.GetDoc();
    if (!IsWellFormedXml(markup))
        return false;
    // Markup is ASCII, so the decoded document is valid exactly when every text and attribute is.
    std::u16string decoded;
    if (!Utf8ToUtf16(CXmlDoc::DecodeEntities(markup), decoded))
        return false;
    for (char16_t c : decoded)
        if (!IsXmlChar(c) && !(c >= 0xD800 && c <= 0xDFFF)) // surrogates here are halves of pairs
            return false;
    return true;
}

void LowerRequestNames(CXmlDoc& request) {
    std::string markup = request.GetDoc();
    XmlScanCursor cursor{markup};
    XmlScanNode node;
    // Only ASCII letters change, so every offset stays where the scan found it.
    for (int kind; (kind = CXmlDoc::ScanNode(cursor, node)) != CXmlDoc::NodeEnd;) {
        if (kind != CXmlDoc::NodeStartTag && kind != CXmlDoc::NodeEndTag)
            continue;
        size_t at = static_cast<size_t>(node.name.data() - markup.data());
        for (size_t i = at; i < at + node.name.size(); ++i)
            if (markup[i] >= 'A' && markup[i] <= 'Z')
                markup[i] = static_cast<char>(markup[i] - 'A' + 'a');
    }
    if (markup != request.GetDoc())
        request.SetDoc(markup);
    request.ResetPos();
}
