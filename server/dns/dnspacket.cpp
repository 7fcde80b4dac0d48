#include "server/dns/dnsmessage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string TextUpToZero(const uint8_t* data, size_t length) {
    const auto* end = std::find(data, data + length, 0);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(end - data));
}

} // namespace

uint16_t DnsGetUint16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// ---- packet ----

void CDnsPacket::Assign(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_data.assign(bytes, bytes + length);
    m_pos = 0;
}

void CDnsPacket::Append(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), bytes, bytes + length);
}

void CDnsPacket::AppendUint16(uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    Append(bytes, 2);
}

bool CDnsPacket::Read(void* destination, size_t count) {
    if (count == 0)
        return true;
    std::memset(destination, 0, count);
    if (count > Remaining())
        return false;
    std::memcpy(destination, m_data.data() + m_pos, count);
    m_pos += count;
    return true;
}

uint8_t CDnsPacket::ReadUint8() {
    uint8_t value = 0;
    Read(&value, 1);
    return value;
}

uint16_t CDnsPacket::ReadUint16() {
    uint8_t b[2];
    Read(b, 2);
    return DnsGetUint16(b);
}

uint32_t CDnsPacket::ReadUint32() {
    uint8_t b[4];
    Read(b, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::string CDnsPacket::ReadName(size_t offset) {
    const size_t size = m_data.size();
    size_t pos = offset ? offset : m_pos;
    // Every pointer must lead before everything read so far, so each jump
    // goes strictly backwards and a loop cannot form.
    size_t lowest = pos;
    size_t after = std::string::npos; // where the name ends in the stream
    std::string name;
    while (pos < size) {
        uint8_t length = m_data[pos];
        if (length == 0) {
            ++pos;
            break;
        }
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= size) {
                pos = size;
                break;
            }
            size_t target = (size_t{length & 0x3Fu} << 8) | m_data[pos + 1];
            if (after == std::string::npos)
                after = pos + 2;
            if (target >= lowest)
                break;
            lowest = pos = target;
            continue;
        }
        if ((length & 0xC0) != 0 || pos + 1 + length > size) {
            // Reserved label type or a label cut off by the end of the packet.
            pos = size;
            break;
        }
        name += TextUpToZero(m_data.data() + pos + 1, length);
        name += '.';
        pos += 1 + size_t{length};
    }
    if (after == std::string::npos)
        after = pos;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (offset == 0)
        m_pos = after;
    return name;
}

std::string CDnsPacket::ReadCharString(size_t offset) {
    size_t saved = m_pos;
    if (offset)
        m_pos = offset;
    std::string text;
    size_t length = ReadUint8();
    if (length <= Remaining()) {
        text = TextUpToZero(m_data.data() + m_pos, length);
        m_pos += length;
    }
    if (offset)
        m_pos = saved;
    return text;
}

// ---- records ----

void CDnsRecord::Parse(CDnsPacket& packet) {
    size_t start = packet.Position();
    ParseData(packet);
    packet.SetPosition(std::min(start + dataLength, packet.Length()));
}

std::string CDnsRecord::FormatCommon() const {
    return "Name=" + name + "\nTTL=" + std::to_string(ttl) + "\nTYPE=" + std::to_string(type) + "\n";
}

std::string CDnsRecord::Format() const {
    return FormatCommon();
}

void CDnsARecord::ParseData(CDnsPacket& packet) {
    uint8_t b[4];
    packet.Read(b, 4);
    address = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
              std::to_string(b[3]);
}

std::string CDnsARecord::Format() const {
    return "A Record:\n" + FormatCommon() + "A=" + address + "\n\n";
}

void CDnsNameRecord::ParseData(CDnsPacket& packet) {
    host = packet.ReadName();
}

std::string CDnsNameRecord::Format() const {
    switch (type) {
    case DnsTypeNs:
        return "NS Record:\n" + FormatCommon() + "NS = " + host + "\n\n";
    case DnsTypeCname:
        return "CNAME Record:\n" + FormatCommon() + "Primary Name=" + host + "\n\n";
    default:
        return "PTR Record:\n" + FormatCommon() + "PTR = " + host + "\n\n";
    }
}

void CDnsMxRecord::ParseData(CDnsPacket& packet) {
    preference = packet.ReadUint16();
    exchange = packet.ReadName();
}

std::string CDnsMxRecord::Format() const {
    return "MX Record:\n" + FormatCommon() + "Preference = " + std::to_string(preference) +
           "\nExchange = " + exchange + "\n\n";
}

void CDnsTxtRecord::ParseData(CDnsPacket& packet) {
    size_t end = std::min(packet.Position() + dataLength, packet.Length());
    text.clear();
    while (packet.Position() < end) {
        size_t length = packet.ReadUint8();
        if (packet.Position() + length > end)
            break;
        text += packet.ReadCharString(packet.Position() - 1);
        packet.SetPosition(packet.Position() + length);
    }
}

std::string CDnsTxtRecord::Format() const {
    return "TXT Record: \n" + FormatCommon() + "TXT = " + text + "\n\n";
}

void CDnsRawRecord::ParseData(CDnsPacket& packet) {
    data.assign(dataLength, 0);
    packet.Read(data.data(), data.size());
}

std::unique_ptr<CDnsRecord> MakeDnsRecord(uint16_t type) {
    std::unique_ptr<CDnsRecord> record;
    switch (type) {
    case DnsTypeA:
        record = std::make_unique<CDnsARecord>();
        break;
    case DnsTypeNs:
    case DnsTypeCname:
    case DnsTypePtr:
        record = std::make_unique<CDnsNameRecord>();
        break;
    case DnsTypeMx:
        record = std::make_unique<CDnsMxRecord>();
        break;
    case DnsTypeTxt:
        record = std::make_unique<CDnsTxtRecord>();
        break;
    default:
        record = std::make_unique<CDnsRawRecord>();
        break;
    }
    record->type = type;
    return record;
}

std::unique_ptr<CDnsRecord> CloneDnsRecord(const CDnsRecord& record) {
    return record.Clone();
}

int DnsTypeFromName(const std::string& name) {
    static const char* const names[] = {"A",  "NS",   "MD",  "MF",  "CNAME", "SOA",   "MB", "MG",
                                        "MR", "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX", "TXT"};
    std::string upper = name;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < std::size(names); ++i)
        if (upper == names[i])
            return static_cast<int>(i + 1);
    return -1;
}

// ---- message ----

void CDnsMessage::BuildQuery(const std::string& name, uint16_t type) {
    packet = CDnsPacket();
    for (uint16_t field :
         {header.id, header.flags, header.qdcount, header.ancount, header.nscount, header.arcount})
        packet.AppendUint16(field);
    size_t questionStart = packet.Length();
    // Every dot ends a label: consecutive or trailing dots give empty labels.
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        uint8_t length = static_cast<uint8_t>(label.size());
        packet.Append(&length, 1);
        packet.Append(label.data(), length);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    uint8_t zero = 0;
    packet.Append(&zero, 1);
    packet.AppendUint16(type);
    packet.AppendUint16(1);
    m_question.assign(packet.Data().begin() + static_cast<long>(questionStart), packet.Data().end());
}

bool CDnsMessage::MatchesQuestion(const void* data, size_t length) const {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length < 12 + m_question.size())
        return false;
    if (DnsGetUint16(bytes) != header.id || !(DnsGetUint16(bytes + 2) & DnsFlagQr) ||
        DnsGetUint16(bytes + 4) != 1)
        return false;
    // Servers may echo the name in other letter case.
    for (size_t i = 0; i < m_question.size(); ++i)
        if (std::tolower(bytes[12 + i]) != std::tolower(m_question[i]))
            return false;
    return true;
}

bool CDnsMessage::ParseReply(const void* data, size_t length) {
    answers.clear();
    authority.clear();
    additional.clear();
    packet.Assign(data, length);
    header.id = packet.ReadUint16();
    header.flags = packet.ReadUint16();
    header.qdcount = packet.ReadUint16();
    header.ancount = packet.ReadUint16();
    header.nscount = packet.ReadUint16();
    header.arcount = packet.ReadUint16();
    packet.ReadName();
    packet.ReadUint16();
    packet.ReadUint16();
    if (!(header.flags & DnsFlagQr))
        return false;
    if (header.Rcode() != 0)
        return true;
    for (auto [count, list] : {std::pair{header.ancount, &answers}, std::pair{header.nscount, &authority},
                               std::pair{header.arcount, &additional}}) {
        for (unsigned i = 0; i < count; ++i) {
            if (packet.Remaining() == 0)
                return true; // counts beyond the packet make nothing
            std::string owner = packet.ReadName();
            if (packet.Remaining() < 10)
                return true;
            uint16_t type = packet.ReadUint16();
            auto record = MakeDnsRecord(type);
            record->name = std::move(owner);
            record->dnsClass = packet.ReadUint16();
            record->ttl = packet.ReadUint32();
            record->dataLength = packet.ReadUint16();
            record->Parse(packet);
            list->push_back(std::move(record));
        }
    }
    return true;
}
