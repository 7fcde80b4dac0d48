// DNS messages (RFC 1035) and the referral-following resolver step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One DNS message on the wire with a read position.
class CDnsPacket {
  public:
    CDnsPacket() = default;
    CDnsPacket(const void* data, size_t length) { Assign(data, length); }
    virtual ~CDnsPacket() = default;

    void Assign(const void* data, size_t length);
    void Append(const void* data, size_t length);
    void AppendUint16(uint16_t value);
    const std::vector<uint8_t>& Data() const { return m_data; }
    size_t Length() const { return m_data.size(); }
    size_t Position() const { return m_pos; }
    void SetPosition(size_t pos) { m_pos = pos; }
    size_t Remaining() const { return m_pos < m_data.size() ? m_data.size() - m_pos : 0; }

    // Reads count bytes and advances; false (and nothing moved) when fewer remain.
    bool Read(void* destination, size_t count);
    uint8_t ReadUint8();   // 0 when nothing remains
    uint16_t ReadUint16(); // 0 when fewer than two bytes remain
    uint32_t ReadUint32(); // 0 when fewer than four bytes remain

    // offset 0 reads at the position and advances it; any other offset reads
    // there and leaves the position alone. Compression pointers may only point
    // backwards, so a pointer loop ends the name.
    virtual std::string ReadName(size_t offset = 0);
    virtual std::string ReadCharString(size_t offset = 0);

  private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

enum : uint16_t {
    DnsTypeA = 1,
    DnsTypeNs = 2,
    DnsTypeCname = 5,
    DnsTypePtr = 12,
    DnsTypeMx = 15,
    DnsTypeTxt = 16,
};

enum : uint16_t {
    DnsFlagQr = 0x8000,
    DnsFlagAa = 0x0400,
    DnsFlagTc = 0x0200,
    DnsFlagRd = 0x0100,
};

struct DnsHeader {
    uint16_t id = 0;
    uint16_t flags = DnsFlagRd;
    uint16_t qdcount = 1;
    uint16_t ancount = 0;
    uint16_t nscount = 0;
    uint16_t arcount = 0;

    int Rcode() const { return flags & 0x000F; }
};

class CDnsRecord {
  public:
    virtual ~CDnsRecord() = default;
    // Reads the type-specific data at the packet position; leaves the position
    // at the data's start plus the data length.
    void Parse(CDnsPacket& packet);
    virtual std::string Format() const;
    virtual std::unique_ptr<CDnsRecord> Clone() const = 0;

    std::string name;
    uint16_t type = 0;
    uint16_t dnsClass = 0;
    uint32_t ttl = 0;
    uint16_t dataLength = 0;

  protected:
    virtual void ParseData(CDnsPacket& packet) = 0;
    std::string FormatCommon() const;
};

class CDnsARecord : public CDnsRecord {
  public:
    std::string Format() const override;
    std::unique_ptr<CDnsRecord> Clone() const override { return std::make_unique<CDnsARecord>(*this); }
    std::string address;

  protected:
    void ParseData(CDnsPacket& packet) override;
};

// NS, CNAME and PTR: one host name.
class CDnsNameRecord : public CDnsRecord {
  public:
    std::string Format() const override;
    std::unique_ptr<CDnsRecord> Clone() const override { return std::make_unique<CDnsNameRecord>(*this); }
    std::string host;

  protected:
    void ParseData(CDnsPacket& packet) override;
};

class CDnsMxRecord : public CDnsRecord {
  public:
    std::string Format() const override;
    std::unique_ptr<CDnsRecord> Clone() const override { return std::make_unique<CDnsMxRecord>(*this); }
    uint16_t preference = 0;
    std::string exchange;

  protected:
    void ParseData(CDnsPacket& packet) override;
};

// All character-strings of the record joined: long SPF records are split.
class CDnsTxtRecord : public CDnsRecord {
  public:
    std::string Format() const override;
    std::unique_ptr<CDnsRecord> Clone() const override { return std::make_unique<CDnsTxtRecord>(*this); }
    std::string text;

  protected:
    void ParseData(CDnsPacket& packet) override;
};

class CDnsRawRecord : public CDnsRecord {
  public:
    std::unique_ptr<CDnsRecord> Clone() const override { return std::make_unique<CDnsRawRecord>(*this); }
    std::vector<uint8_t> data;

  protected:
    void ParseData(CDnsPacket& packet) override;
};

using DnsRecordList = std::vector<std::unique_ptr<CDnsRecord>>;

// Makes the record object for a type (raw for the types not handled above).
std::unique_ptr<CDnsRecord> MakeDnsRecord(uint16_t type);
std::unique_ptr<CDnsRecord> CloneDnsRecord(const CDnsRecord& record);

// "A", "NS", ... "TXT" (any case) to their numbers; -1 for anything else.
int DnsTypeFromName(const std::string& name);

// One query and its reply.
class CDnsMessage {
  public:
    // One exchange with one server: "a.b.c.d", a host name, or either with
    // ":port" (default 53). True when a matching response arrived and was
    // parsed, whatever its RCODE; the sections are filled only for RCODE 0.
    bool Query(const std::string& server, const std::string& name, const std::string& type);

    // Builds the query packet for name and type (also used by the tests).
    void BuildQuery(const std::string& name, uint16_t type);
    // Parses a reply packet. False when it is no response.
    bool ParseReply(const void* data, size_t length);

    DnsHeader header;
    CDnsPacket packet;
    DnsRecordList answers;
    DnsRecordList authority;
    DnsRecordList additional;

  private:
    bool MatchesQuestion(const void* data, size_t length) const;
    std::vector<uint8_t> m_question; // the query's question section
};

// Big-endian 16-bit number at p.
uint16_t DnsGetUint16(const uint8_t* p);

// Asks server for name and type, following referrals. Appends copies of the
// answers and of the additional A records; depth is a query budget shared by
// the whole recursion. False for empty arguments, a failed query or an RCODE
// other than 0 and 3.
bool ResolveRecursive(const std::string& server, const std::string& name, const std::string& type,
                      DnsRecordList& answers, DnsRecordList& additionalA, std::vector<std::string>& asked,
                      int& depth);
