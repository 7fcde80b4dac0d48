#include "server/dns/dnslookup.h"

#include <algorithm>
#include <cstdlib>

#include "common/strutil.h"
#include "server/dns/dnsmessage.h"

namespace {

constexpr size_t MaxNameText = 128;

// Tries the servers in order until one answers; the answers of that server.
bool ResolveAnswers(const DnsServerList& servers, const std::string& name, const char* type,
                    DnsRecordList& answers) {
    DnsRecordList additionalA;
    std::vector<std::string> asked;
    for (const auto& server : servers) {
        int depth = 10;
        if (ResolveRecursive(server, name, type, answers, additionalA, asked, depth))
            return true;
    }
    return false;
}

template <class Record, class Field>
bool ResolveField(const DnsServerList& servers, const std::string& name, const char* type,
                  uint16_t typeNumber, Field field, std::vector<std::string>& out) {
    out.clear();
    DnsRecordList answers;
    if (name.empty() || !ResolveAnswers(servers, name, type, answers))
        return false;
    for (const auto& record : answers)
        if (record->type == typeNumber)
            out.push_back(static_cast<const Record&>(*record).*field);
    return true;
}

void AddExchangeAddresses(const std::string& host, const DnsRecordList& additionalA,
                          std::vector<std::string>& out, const DnsServerList& servers) {
    bool added = false;
    for (const auto& record : additionalA) {
        if (!EqualsNoCase(record->name, host))
            continue;
        const std::string& address = static_cast<const CDnsARecord&>(*record).address;
        if (std::none_of(out.begin(), out.end(),
                         [&](const std::string& s) { return EqualsNoCase(s, address); }))
            out.push_back(address);
        added = true;
    }
    if (added)
        return;
    if (IsDottedNumber(host)) {
        out.push_back(host);
        return;
    }
    std::vector<std::string> addresses;
    if (ResolveHostA(servers, host, addresses))
        out.insert(out.end(), addresses.begin(), addresses.end());
    else
        out.push_back(host); // the connection step may still resolve it
}

} // namespace

bool IsDottedNumber(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string ReverseAddressName(const std::string& address, const std::string& suffix) {
    if (address.size() > MaxNameText)
        return {};
    auto parts = SplitString(address, ".", true);
    int numbers[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < parts.size(); ++i)
        numbers[i] = std::atoi(parts[i].c_str());
    std::string name = std::to_string(numbers[3]) + "." + std::to_string(numbers[2]) + "." +
                       std::to_string(numbers[1]) + "." + std::to_string(numbers[0]) + "." + suffix;
    return name.size() > MaxNameText ? std::string() : name;
}

bool ResolveHostA(const DnsServerList& servers, const std::string& host, std::vector<std::string>& out) {
    return ResolveField<CDnsARecord>(servers, host, "A", DnsTypeA, &CDnsARecord::address, out);
}

bool ResolveTxt(const DnsServerList& servers, const std::string& name, std::vector<std::string>& out) {
    return ResolveField<CDnsTxtRecord>(servers, name, "TXT", DnsTypeTxt, &CDnsTxtRecord::text, out);
}

bool ResolvePtr(const DnsServerList& servers, const std::string& address, std::vector<std::string>& out) {
    return ResolveField<CDnsNameRecord>(servers, ReverseAddressName(address, "in-addr.arpa"), "PTR",
                                        DnsTypePtr, &CDnsNameRecord::host, out);
}

bool ResolveMx(const DnsServerList& servers, const std::string& domain, std::vector<std::string>& out,
               uint32_t* minTtl, size_t maxExchangers, bool* tooMany) {
    out.clear();
    if (tooMany)
        *tooMany = false;
    DnsRecordList answers;
    DnsRecordList additionalA;
    std::vector<std::string> asked;
    bool answered = false;
    for (const auto& server : servers) {
        if (server.empty() || domain.empty())
            continue;
        int depth = 9; // the direct query below spends one of ten
        CDnsMessage message;
        if (!message.Query(server, domain, "MX"))
            continue;
        int rcode = message.header.Rcode();
        if (rcode != 0 && rcode != 3)
            continue;
        answered = true;
        if (rcode == 3)
            break;
        if (!message.answers.empty()) {
            for (auto& record : message.answers)
                answers.push_back(std::move(record));
            for (auto& record : message.additional)
                if (record->type == DnsTypeA)
                    additionalA.push_back(std::move(record));
        } else if (!(message.header.flags & DnsFlagAa)) {
            for (const auto& record : message.authority) {
                if (record->type != DnsTypeNs)
                    continue;
                const std::string& host = static_cast<const CDnsNameRecord&>(*record).host;
                if (std::any_of(asked.begin(), asked.end(),
                                [&](const std::string& s) { return EqualsNoCase(s, host); }))
                    continue;
                asked.push_back(host);
                if (ResolveRecursive(host, domain, "MX", answers, additionalA, asked, depth))
                    break;
            }
        }
        break;
    }
    if (!answered)
        return false;

    // Stable by preference: equal preferences keep their answer order.
    std::vector<const CDnsMxRecord*> exchangers;
    for (const auto& record : answers)
        if (record->type == DnsTypeMx)
            exchangers.push_back(static_cast<const CDnsMxRecord*>(record.get()));
    std::stable_sort(exchangers.begin(), exchangers.end(), [](const CDnsMxRecord* a, const CDnsMxRecord* b) {
        return a->preference < b->preference;
    });
    if (maxExchangers != 0 && exchangers.size() > maxExchangers) {
        if (tooMany)
            *tooMany = true;
        return true;
    }
    if (minTtl) {
        *minTtl = 0;
        for (size_t i = 0; i < exchangers.size(); ++i)
            *minTtl = i == 0 ? exchangers[i]->ttl : std::min(*minTtl, exchangers[i]->ttl);
    }
    for (const auto* mx : exchangers)
        AddExchangeAddresses(mx->exchange, additionalA, out, servers);
    return true;
}

bool CheckDnsWhitelist(const DnsServerList& servers, const std::string& address, const std::string& zone,
                       bool* failed) {
    if (failed)
        *failed = false;
    std::string name = ReverseAddressName(address, zone);
    std::vector<std::string> addresses;
    if (name.empty())
        return false;
    if (!ResolveHostA(servers, name, addresses)) {
        if (failed)
            *failed = true;
        return false;
    }
    if (addresses.empty())
        return false;
    return addresses.front().rfind("127.0.", 0) == 0;
}

bool CheckDnsBlacklist(const DnsServerList& servers, const std::string& address, const std::string& zone,
                       std::string& text, bool* failed) {
    text.clear();
    if (!CheckDnsWhitelist(servers, address, zone, failed))
        return false;
    std::vector<std::string> texts;
    if (ResolveTxt(servers, ReverseAddressName(address, zone), texts))
        for (const auto& t : texts)
            text += t;
    return true;
}
