// The item list of FETCH: plain items, the macros ALL, FAST and FULL, and the
// BODY[section]<partial> and BODY.PEEK[...] items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FetchSection {
    enum Kind { Whole, Text, Header, Fields, FieldsNot, Part } kind = Whole;
    std::vector<std::string> headerFields; // HEADER.FIELDS (.NOT)
    // Part: "1.2", "2.mime", "1.header"; Fields and FieldsNot: the part
    // whose message's header they select ("" for the message's own).
    std::string partSpec;
    bool peek = false;
    bool partial = false;
    std::int64_t partialStart = 0;
    std::int64_t partialLength = -1;
    // The item's name in the response: BODY[<section>] and, with a range, <start>.
    std::string replyName;
};

struct FetchRequest {
    bool uid = false, flags = false, internalDate = false, size = false, envelope = false;
    bool body = false, bodyStructure = false, rfc822 = false, rfc822Header = false, rfc822Text = false;
    std::vector<FetchSection> sections;
};

// False for an empty or malformed list.
bool ParseFetchItems(std::string_view text, FetchRequest& request);
// The octets of text the section's range selects.
std::string ApplyPartialRange(const std::string& text, const FetchSection& section);
