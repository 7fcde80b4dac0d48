// libFuzzer target: SPF records and macros from arbitrary bytes. The DNS
// lookups are answered here: every TXT lookup returns the input's lines, so
// includes and redirects recurse through the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/smtp/spfcheck.h"

namespace {

std::vector<std::string> g_lines;

} // namespace

bool ResolveTxt(const DnsServerList&, const std::string& name, std::vector<std::string>& out) {
    out.clear();
    if (name.find("fail") != std::string::npos)
        return false;
    if (!g_lines.empty())
        out.push_back(g_lines[name.size() % g_lines.size()]);
    if (name.size() % 5 == 0)
        out = g_lines;
    return true;
}

bool ResolveHostA(const DnsServerList&, const std::string& host, std::vector<std::string>& out) {
    out.clear();
    if (host.size() % 3 == 0)
        out = {"192.0.2.10", host};
    return host.find("fail") == std::string::npos;
}

bool ResolveMx(const DnsServerList&, const std::string& domain, std::vector<std::string>& out, uint32_t*,
               size_t maxExchangers, bool* tooMany) {
    out.clear();
    if (tooMany)
        *tooMany = maxExchangers != 0 && domain.size() % 7 == 0;
    if (domain.size() % 2 == 0)
        out = {"192.0.2.10", "mx." + domain};
    return true;
}

bool ResolvePtr(const DnsServerList&, const std::string& address, std::vector<std::string>& out) {
    out.assign(12, "mail.example.test");
    out.push_back(address + ".example.test");
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    g_lines.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        g_lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    CSpfChecker checker;
    checker.SetDnsServers({"127.0.0.1"});
    checker.SetQuery(g_lines.size() > 1 ? g_lines[1] : "a-b@example.test", "192.0.2.10", "helo.test");
    checker.Check();
    SpfState state = checker.GetState();
    checker.ExpandMacros(text);
    checker.TransformMacroValue(state.trace.substr(0, 300), g_lines[0].substr(0, 40));
    checker.SplitDomainSpec(g_lines.back());
    ParseIPv4(g_lines[0]);
    return 0;
}
