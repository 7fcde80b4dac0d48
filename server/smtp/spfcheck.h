// The SPF checker: may the client send mail for the domain of MAIL FROM?
// It follows the published rules in outline, with the departures the tests
// list; every evaluation is bounded in its DNS lookups.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/dns/dnslookup.h"

enum SpfResult : int {
    SpfPass = 0,
    SpfNone = 1,
    SpfSoftFail = 2,
    SpfFail = 3,
    SpfError = 4,
    SpfNeutral = 5,
    SpfUnknown = 6,
};

enum SpfQualifier : int {
    SpfQualifierPlus = 0,
    SpfQualifierNone = 1,
    SpfQualifierTilde = 2,
    SpfQualifierMinus = 3,
    SpfQualifierQuestion = 5,
};

enum SpfTermKind : int {
    SpfTermModifier = 0,
    SpfTermVersion = 1,
    SpfTermAll = 2,
    SpfTermInclude = 3,
    SpfTermA = 4,
    SpfTermMx = 5,
    SpfTermPtr = 6,
    SpfTermIp4 = 7,
    SpfTermIp6 = 8,
    SpfTermExists = 9,
    SpfTermRedirect = 10,
    SpfTermExplanation = 11,
    SpfTermDefault = 12,
    SpfTermUnknown = 13,
};

struct SpfState {
    int result = SpfNeutral;
    int qualifier = SpfQualifierNone;
    int termKind = SpfTermUnknown;
    // The records evaluated, with includes in brackets and redirects after "=>".
    std::string trace;
    std::string versionText;
    // The mechanism last evaluated, or the error text of an error result.
    std::string mechanismText;
    // First dotted number in the lowest byte.
    uint32_t clientAddress = 0;
    std::string clientAddressText;
    std::string senderDomain;
    std::string heloName;
    std::string currentDomain;
    std::string senderLocalPart;
    std::string explanation;
};

// The dotted text as a number, first number in the lowest byte, each piece
// read like atoi without range check; 0 for text with fewer than three dots
// or an empty piece among the first three.
uint32_t ParseIPv4(const std::string& text);
// Equal addresses always match; length 0 matches nothing else; otherwise the
// leading length bits in network order (32 or more: all, negative: none).
bool AddressMatches(uint32_t candidate, int length, uint32_t client);

class CSpfChecker {
  public:
    // Bounds of one evaluation, includes and redirects together.
    static constexpr int MaxLookupTerms = 10;
    static constexpr int MaxVoidLookups = 2;
    static constexpr size_t MaxNamesPerLookup = 10;

    CSpfChecker();
    // A checker for an include target, sharing the parent's query.
    CSpfChecker(const std::string& domain, const CSpfChecker& parent);

    void SetDnsServers(const DnsServerList& servers) { m_servers = servers; }
    void SetQuery(const std::string& sender, const std::string& clientAddress, const std::string& heloName);
    void SetSender(const std::string& address);
    int Check();
    SpfState GetState() const { return m_state; }
    // Lookups that no server answered: the result may be wrong, not final.
    int FailedLookups() const { return m_budget.failed; }

    std::string ExpandMacros(const std::string& text);
    std::string TransformMacroValue(const std::string& value, const std::string& transformer) const;
    // The name cut from the left at a label boundary to at most 253 characters.
    static std::string FitDomainName(std::string name);
    // (domain, length text) of a mechanism's argument.
    std::pair<std::string, std::string> SplitDomainSpec(const std::string& argument);

  private:
    // What one evaluation may spend, handed down to includes and back.
    struct Budget {
        int lookupTerms = 0;
        int voidLookups = 0;
        int failed = 0;
        bool ptrNameKnown = false;
        std::string ptrName; // the value of the p macro, looked up once
    };
    enum class Lookup { Txt, HostA, Mx, Ptr };

    bool Visit(const std::string& name);
    std::string GetSpfRecord(const std::string& domain, bool countVoid);
    std::string NextTerm(std::string& record);
    // A lookup that counts failures and, when asked, void answers.
    bool Resolve(Lookup kind, const std::string& name, std::vector<std::string>& out, bool countVoid);
    // False (and the error result set) once a bound is passed.
    bool SpendLookupTerm();
    bool SetError(const std::string& text);
    bool MatchAddresses(Lookup kind, const std::string& argument);
    bool MatchPtr(const std::string& argument);
    bool MatchIp4(const std::string& argument);
    bool MatchExists(const std::string& argument);
    const std::string& PtrName();

    SpfState m_state;
    DnsServerList m_servers;
    std::vector<std::string> m_visited;
    Budget m_budget;
};
