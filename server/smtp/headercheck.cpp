#include "server/smtp/headercheck.h"

#include <unordered_set>

#include "common/mailtext.h"
#include "common/strutil.h"

namespace {

// The list with a lower-case index, so long headers stay linear.
class CAddressCollector {
  public:
    explicit CAddressCollector(std::vector<std::string>& list) : m_list(list) {
        for (const std::string& entry : list)
            m_seen.insert(ToLower(entry));
    }
    void Add(std::string candidate) {
        if (IsValidMailAddress(candidate) && m_seen.insert(ToLower(candidate)).second)
            m_list.push_back(candidate);
    }

  private:
    std::vector<std::string>& m_list;
    std::unordered_set<std::string> m_seen;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The texts after each "for " of the Received fields, up to the next blank.
std::string ForClauses(const std::string& received) {
    std::string out;
    size_t pos = 0;
    while ((pos = received.find("for ", pos)) != std::string::npos) {
        size_t start = pos + 4;
        size_t blank = received.find(' ', start + 1);
        out += received.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        out += ' '; // two clauses must not run into one token
        if (blank == std::string::npos)
            break;
        pos = blank + 1;
    }
    return out;
}

} // namespace

void ExtractAddresses(const std::string& text, std::vector<std::string>& addresses) {
    CAddressCollector collector(addresses);
    std::string token;
    for (char c : text) {
        if (IsAddressChar(static_cast<unsigned char>(c))) {
            token += c;
            continue;
        }
        if (!token.empty())
            collector.Add(token);
        token.clear();
    }
    if (!token.empty())
        collector.Add(token);
}

void ExtractAddressesByParts(const std::string& text, std::vector<std::string>& addresses) {
    CAddressCollector collector(addresses);
    // token: the run being read; last: the run before it in the same address.
    std::string token, last, local, domain;
    bool inDomain = false;
    auto separator = [&](char c, bool end) {
        if (inDomain) {
            if (domain.empty() && !end && IsBlank(c))
                return; // "alice @ example.test"
            collector.Add(local + "@" + domain);
            inDomain = false;
            local.clear();
            last.clear();
        }
        if (!token.empty())
            last = token;
        token.clear();
        if (c == ',' || c == ';' || c == '<' || c == '>')
            last.clear(); // a new address begins
    };
    for (char c : text) {
        if (c == '@') {
            if (!inDomain)
                local = token.empty() ? last : token;
            token.clear();
            domain.clear();
            inDomain = true;
        } else if (IsAddressChar(static_cast<unsigned char>(c))) {
            (inDomain ? domain : token) += c;
        } else {
            separator(c, false);
        }
    }
    separator('\0', true);
}

void ExtractHeaderAddresses(const std::string& to, const std::string& cc, const std::string& deliveredTo,
                            const std::string& received, const std::string& envelopeTo,
                            const std::string& xEnvelopeTo, std::vector<std::string>& addresses,
                            const std::string& flags, int mode) {
    addresses.clear();
    const std::string selected = flags.empty() ? "111110" : flags;
    const std::string forText = ForClauses(received);
    const std::string* fields[] = {&to, &cc, &deliveredTo, &forText, &envelopeTo, &xEnvelopeTo};
    for (size_t i = 0; i < 6 && i < selected.size(); ++i) {
        if (selected[i] != '1')
            continue;
        if (mode == 0)
            ExtractAddresses(*fields[i], addresses);
        else
            ExtractAddressesByParts(*fields[i], addresses);
    }
}
