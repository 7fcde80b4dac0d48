#include "server/smtp/spfcheck.h"

#include <cstdlib>

#include "common/strutil.h"

namespace {

const char* const Blanks = " \t";

// atoi's reading (blanks, sign, leading digits) without its overflow.
long LeadingNumber(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string From(const std::string& text, size_t pos) {
    return pos < text.size() ? text.substr(pos) : std::string();
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::string_view p(prefix);
    return text.size() >= p.size() && ToUpper(std::string_view(text).substr(0, p.size())) == p;
}

uint32_t NetworkOrder(uint32_t v) {
    return (v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v & 0xFF0000u) >> 8 | (v & 0xFF000000u) >> 24;
}

} // namespace

uint32_t ParseIPv4(const std::string& text) {
    size_t d1 = text.find('.');
    if (d1 == std::string::npos || d1 == 0)
        return 0;
    size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string::npos || d2 == d1 + 1)
        return 0;
    size_t d3 = text.find('.', d2 + 1);
    if (d3 == std::string::npos || d3 == d2 + 1)
        return 0;
    auto piece = [](const std::string& s) { return static_cast<uint32_t>(LeadingNumber(s)); };
    uint32_t a = piece(text.substr(0, d1)), b = piece(text.substr(d1 + 1, d2 - d1 - 1));
    uint32_t c = piece(text.substr(d2 + 1, d3 - d2 - 1)), d = piece(text.substr(d3 + 1));
    return a + (b << 8) + (c << 16) + (d << 24);
}

bool AddressMatches(uint32_t candidate, int length, uint32_t client) {
    if (candidate == client)
        return true;
    if (length == 0)
        return false;
    if (length < 0)
        return true;
    uint32_t mask = length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    return (NetworkOrder(candidate) & mask) == (NetworkOrder(client) & mask);
}

CSpfChecker::CSpfChecker() : m_visited{"<unspcified>"} {}

CSpfChecker::CSpfChecker(const std::string& domain, const CSpfChecker& parent) : CSpfChecker() {
    SetSender(domain);
    m_state.currentDomain = m_state.senderDomain;
    m_state.senderDomain = parent.m_state.senderDomain;
    m_state.heloName = parent.m_state.heloName;
    m_state.senderLocalPart = parent.m_state.senderLocalPart;
    m_state.clientAddress = parent.m_state.clientAddress;
    m_state.clientAddressText = parent.m_state.clientAddressText;
    m_servers = parent.m_servers;
    m_visited = parent.m_visited;
    m_budget = parent.m_budget;
}

void CSpfChecker::SetQuery(const std::string& sender, const std::string& clientAddress,
                           const std::string& heloName) {
    m_state.result = SpfNeutral;
    m_state.qualifier = SpfQualifierNone;
    m_state.termKind = SpfTermUnknown;
    m_state.trace.clear();
    m_state.versionText.clear();
    m_state.mechanismText.clear();
    m_state.explanation.clear();
    m_state.heloName = heloName;
    m_state.clientAddress = ParseIPv4(clientAddress);
    m_state.clientAddressText = clientAddress;
    SetSender(sender);
    m_state.currentDomain = m_state.senderDomain;
}

void CSpfChecker::SetSender(const std::string& address) {
    std::string text = address;
    TrimString(text, TrimBoth, "< >");
    if (text.empty()) {
        m_state.senderDomain = m_state.heloName;
        m_state.senderLocalPart = "postmaster";
        return;
    }
    size_t at = text.find('@');
    std::string domain = at != std::string::npos && at != 0 ? text.substr(at + 1) : text;
    size_t cut = domain.find_first_of(" >");
    if (cut != std::string::npos && cut > 0)
        domain.resize(cut);
    m_state.senderDomain = domain;
    if (at == std::string::npos) {
        m_state.senderLocalPart = "postmaster";
    } else {
        m_state.senderLocalPart = text.substr(0, at);
        TrimString(m_state.senderLocalPart, TrimBoth, "<@ ");
    }
}

bool CSpfChecker::Visit(const std::string& name) {
    for (const std::string& entry : m_visited)
        if (entry == name)
            return true;
    m_visited.push_back(name);
    return false;
}

bool CSpfChecker::SetError(const std::string& text) {
    m_state.result = SpfError;
    m_state.mechanismText = text;
    return false;
}

bool CSpfChecker::SpendLookupTerm() {
    if (++m_budget.lookupTerms > MaxLookupTerms)
        return SetError("Error: Too many DNS lookups");
    return true;
}

bool CSpfChecker::Resolve(Lookup kind, const std::string& name, std::vector<std::string>& out,
                          bool countVoid) {
    bool ok = false, tooMany = false;
    switch (kind) {
    case Lookup::Txt:
        ok = ResolveTxt(m_servers, name, out);
        break;
    case Lookup::HostA:
        ok = ResolveHostA(m_servers, name, out);
        break;
    case Lookup::Mx:
        ok = ResolveMx(m_servers, name, out, nullptr, MaxNamesPerLookup, &tooMany);
        break;
    case Lookup::Ptr:
        ok = ResolvePtr(m_servers, name, out);
        if (out.size() > MaxNamesPerLookup)
            out.resize(MaxNamesPerLookup); // the rest is ignored
        break;
    }
    if (!ok) {
        ++m_budget.failed;
        return false;
    }
    if (tooMany) {
        SetError("Error: Too many mail exchangers");
        return false;
    }
    if (countVoid && out.empty() && ++m_budget.voidLookups > MaxVoidLookups) {
        SetError("Error: Too many void DNS lookups");
        return false;
    }
    return true;
}

std::string CSpfChecker::GetSpfRecord(const std::string& domain, bool countVoid) {
    std::vector<std::string> texts;
    if (!Resolve(Lookup::Txt, domain, texts, countVoid))
        return {};
    std::string record;
    for (const std::string& text : texts) {
        if (text.compare(0, 5, "v=spf") != 0)
            continue;
        std::string versionChar = text.substr(5, 1);
        TrimString(versionChar, TrimBoth, Blanks);
        long version =
            !versionChar.empty() && versionChar[0] >= '0' && versionChar[0] <= '9' ? versionChar[0] - '0' : 0;
        long best = LeadingNumber(m_state.versionText);
        if (version > 1 || version < best)
            continue;
        if (version == best) {
            SetError("Error: Duplicate SPF records found");
            return {};
        }
        m_state.versionText = versionChar;
        record = text;
    }
    return record;
}

std::string CSpfChecker::NextTerm(std::string& record) {
    TrimString(record, TrimBoth, Blanks);
    std::string term;
    size_t separator = record.find_first_of(" ;");
    if (separator != std::string::npos && separator > 0) {
        term = record.substr(0, separator);
        record.erase(0, separator + 1);
    } else {
        term.swap(record);
    }
    TrimString(term, TrimBoth, Blanks);
    m_state.qualifier = SpfQualifierNone;
    if (!term.empty()) {
        switch (term[0]) {
        case '+':
            m_state.qualifier = SpfQualifierPlus;
            break;
        case '-':
            m_state.qualifier = SpfQualifierMinus;
            break;
        case '?':
            m_state.qualifier = SpfQualifierQuestion;
            break;
        case '~':
            m_state.qualifier = SpfQualifierTilde;
            break;
        }
        if (m_state.qualifier != SpfQualifierNone)
            term.erase(0, 1);
    }
    // Recognised by the leading letters; the first test that fits decides.
    auto afterMark = [&term](size_t at) {
        if (term.size() > at && term[at] == ':')
            return From(term, at + 1);
        if (term.size() > at && term[at] == '/')
            return From(term, at);
        return std::string();
    };
    struct Prefix {
        const char* text;
        int kind;
        size_t argumentAt;
    };
    static const Prefix prefixes[] = {
        {"PTR", SpfTermPtr, 4},         {"IP4", SpfTermIp4, 4},         {"IP6", SpfTermIp6, 4},
        {"INCLUDE", SpfTermInclude, 8}, {"EXISTS", SpfTermExists, 7},   {"REDIRECT", SpfTermRedirect, 9},
        {"EXP", SpfTermExplanation, 8}, {"DEFAULT", SpfTermDefault, 8}, {"V=SPF", SpfTermVersion, 6},
    };
    if (StartsWithNoCase(term, "ALL")) {
        m_state.termKind = SpfTermAll;
        return {};
    }
    if (StartsWithNoCase(term, "A")) {
        m_state.termKind = SpfTermA;
        return afterMark(1);
    }
    if (StartsWithNoCase(term, "MX")) {
        m_state.termKind = SpfTermMx;
        return afterMark(2);
    }
    for (const Prefix& p : prefixes) {
        if (StartsWithNoCase(term, p.text)) {
            m_state.termKind = p.kind;
            return From(term, p.argumentAt);
        }
    }
    size_t mark = term.find_first_of(":=");
    m_state.termKind = mark != std::string::npos && term[mark] == '=' ? SpfTermModifier : SpfTermUnknown;
    return term;
}

int CSpfChecker::Check() {
    auto stop = [this](int result, const char* text) {
        m_state.mechanismText = text;
        m_state.result = result;
        m_state.termKind = SpfTermModifier;
        m_state.qualifier = SpfQualifierNone;
        return result;
    };
    if (m_state.currentDomain.empty())
        return stop(SpfError, "Syntax error: No domain.");
    if (Visit(m_state.currentDomain))
        return stop(SpfError, "Error: Loop detected");
    std::string record = GetSpfRecord(m_state.currentDomain, false);
    if (record.empty()) {
        if (m_state.result == SpfError)
            return SpfError;
        m_state.result = SpfNone;
        m_state.termKind = SpfTermModifier;
        m_state.qualifier = SpfQualifierNone;
        return SpfNone;
    }
    m_state.trace = record;
    while (!record.empty()) {
        std::string argument = NextTerm(record);
        bool matched = false;
        switch (m_state.termKind) {
        case SpfTermVersion:
            m_state.versionText = argument;
            break;
        case SpfTermAll:
            m_state.mechanismText = "all";
            matched = m_state.qualifier != SpfQualifierPlus && m_state.qualifier != SpfQualifierNone;
            break;
        case SpfTermInclude: {
            if (!SpendLookupTerm())
                return SpfError;
            CSpfChecker child(FitDomainName(ExpandMacros(argument)), *this);
            int childResult = child.Check();
            m_budget = child.m_budget;
            m_state.trace += " [" + child.m_state.trace + "]";
            m_state.mechanismText = child.m_state.mechanismText;
            m_state.termKind = child.m_state.termKind;
            m_state.qualifier = child.m_state.qualifier;
            m_state.result = child.m_state.result;
            if (childResult == SpfPass) {
                matched = true;
            } else if (childResult == SpfNone || childResult == SpfUnknown || childResult == SpfError) {
                m_state.termKind = SpfTermModifier;
                m_state.qualifier = SpfQualifierNone;
                m_state.result = childResult == SpfError ? SpfError : SpfUnknown;
                return m_state.result;
            }
            break;
        }
        case SpfTermA:
        case SpfTermMx:
            m_state.mechanismText = (m_state.termKind == SpfTermA ? "a:" : "mx:") + argument;
            if (!SpendLookupTerm())
                return SpfError;
            matched = MatchAddresses(m_state.termKind == SpfTermA ? Lookup::HostA : Lookup::Mx, argument);
            break;
        case SpfTermPtr:
            m_state.mechanismText = "ptr:" + argument;
            if (!SpendLookupTerm())
                return SpfError;
            matched = MatchPtr(argument);
            break;
        case SpfTermIp4:
            m_state.mechanismText = "ip4:" + argument;
            matched = MatchIp4(argument);
            break;
        case SpfTermIp6:
            m_state.mechanismText = "ip6:" + argument;
            break;
        case SpfTermExists:
            m_state.mechanismText = "exists:" + argument;
            if (!SpendLookupTerm())
                return SpfError;
            matched = MatchExists(argument);
            break;
        case SpfTermRedirect: {
            if (!SpendLookupTerm())
                return SpfError;
            std::string target = FitDomainName(ExpandMacros(argument));
            record = GetSpfRecord(target, true);
            m_state.currentDomain = target;
            m_state.trace += " => " + record;
            if (m_state.result != SpfError && Visit(argument))
                return SpfError;
            break;
        }
        case SpfTermExplanation:
            m_state.mechanismText = "explain:" + argument;
            m_state.explanation = ExpandMacros(argument);
            break;
        case SpfTermDefault: {
            m_state.mechanismText = "all (default=" + argument + ")";
            std::string word = ToLower(argument);
            m_state.qualifier = word == "deny"       ? SpfQualifierMinus
                                : word == "softdeny" ? SpfQualifierTilde
                                : word == "bogus"    ? SpfQualifierQuestion
                                                     : SpfQualifierPlus;
            matched = true;
            break;
        }
        case SpfTermUnknown:
            m_state.mechanismText = argument;
            m_state.qualifier = SpfQualifierNone;
            m_state.result = SpfUnknown;
            return SpfUnknown;
        default:
            break;
        }
        if (m_state.result == SpfError)
            return SpfError;
        if (matched) {
            switch (m_state.qualifier) {
            case SpfQualifierTilde:
                return m_state.result = SpfSoftFail;
            case SpfQualifierMinus:
                return m_state.result = SpfFail;
            case SpfQualifierQuestion:
                return m_state.result = SpfNeutral;
            default:
                return m_state.result = SpfPass;
            }
        }
    }
    m_state.mechanismText.clear();
    m_state.termKind = SpfTermModifier;
    m_state.qualifier = SpfQualifierNone;
    return SpfNeutral;
}

bool CSpfChecker::MatchAddresses(Lookup kind, const std::string& argument) {
    auto [target, lengthText] = SplitDomainSpec(argument);
    int length = static_cast<int>(LeadingNumber(lengthText));
    std::vector<std::string> addresses;
    if (!Resolve(kind, target, addresses, true))
        return false;
    for (const std::string& address : addresses)
        if (AddressMatches(ParseIPv4(address), length, m_state.clientAddress))
            return true;
    return false;
}

bool CSpfChecker::MatchPtr(const std::string& argument) {
    std::string target = SplitDomainSpec(argument).first;
    std::vector<std::string> names;
    if (!Resolve(Lookup::Ptr, m_state.clientAddressText, names, true))
        return false;
    for (const std::string& name : names) {
        bool qualifies =
            name == target || (name.size() > target.size() &&
                               name.compare(name.size() - target.size(), target.size(), target) == 0 &&
                               name[name.size() - target.size() - 1] == '.');
        if (!qualifies)
            continue;
        std::vector<std::string> addresses;
        if (!Resolve(Lookup::HostA, name, addresses, false))
            continue;
        for (const std::string& address : addresses)
            if (ParseIPv4(address) == m_state.clientAddress)
                return true;
    }
    return false;
}

bool CSpfChecker::MatchIp4(const std::string& argument) {
    std::string address = argument, lengthText;
    size_t slash = argument.find('/');
    if (slash != std::string::npos && slash > 0) {
        address = argument.substr(0, slash);
        lengthText = argument.substr(slash + 1);
    }
    uint32_t network = ParseIPv4(address);
    if (network == 0)
        return SetError("Syntax error: Incorrect IP-number format");
    return AddressMatches(network, static_cast<int>(LeadingNumber(lengthText)), m_state.clientAddress);
}

bool CSpfChecker::MatchExists(const std::string& argument) {
    std::vector<std::string> addresses;
    return Resolve(Lookup::HostA, SplitDomainSpec(argument).first, addresses, true) && !addresses.empty();
}

const std::string& CSpfChecker::PtrName() {
    if (!m_budget.ptrNameKnown) {
        m_budget.ptrNameKnown = true;
        std::vector<std::string> names;
        if (Resolve(Lookup::Ptr, m_state.clientAddressText, names, false) && !names.empty())
            m_budget.ptrName = names.back();
    }
    return m_budget.ptrName;
}
