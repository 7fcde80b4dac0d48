// MD4 and single DES are what the NT hash and the NTLMv1 responses are made of; OpenSSL 3 keeps
// them only in its low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/accounts/ntlm.h"

#include "common/charconv.h"
#include "common/digests.h"
#include "common/stringexception.h"
#include "common/tcpsocket.h"
#include "platform/ntaccounts.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <strings.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char Signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

enum : std::uint32_t {
    NegotiateUnicode = 0x00000001,
    NegotiateOem = 0x00000002,
    RequestTarget = 0x00000004,
    NegotiateNtlm = 0x00000200,
    NegotiateAlwaysSign = 0x00008000,
    TargetTypeServer = 0x00020000,
    NegotiateExtendedSessionSecurity = 0x00080000,
    NegotiateTargetInfo = 0x00800000,
    Negotiate128 = 0x20000000,
    Negotiate56 = 0x80000000,
};

// The largest token the mechanism exchanges; lines are sized from its base64 length.
constexpr std::size_t MaxTokenSize = 2888;

std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool HasHeader(const Bytes& message, std::uint32_t type, std::size_t minSize) {
    return message.size() >= minSize && std::memcmp(message.data(), Signature, 8) == 0 &&
           Get32(message, 8) == type;
}

// A payload field (length, maximum length, offset) at `at`; false when it points outside.
bool GetField(const Bytes& message, std::size_t at, Bytes& out) {
    std::uint16_t length = Get16(message, at);
    std::uint32_t offset = Get32(message, at + 4);
    if (offset > message.size() || length > message.size() - offset)
        return false;
    out.assign(message.begin() + offset, message.begin() + offset + length);
    return true;
}

Bytes ToUtf16Le(std::u16string_view text) {
    Bytes out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

std::u16string FromUtf16Le(const Bytes& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return text;
}

std::string MessageText(const Bytes& bytes, bool unicode) {
    if (unicode)
        return WideToUtf8(FromUtf16Le(bytes));
    return AnsiToUtf8(std::string(bytes.begin(), bytes.end()));
}

std::u16string UpperAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

// Single DES with a 7-byte key spread over 8 bytes.
void DesEncrypt(const std::uint8_t key7[7], const std::uint8_t data[8], std::uint8_t out[8]) {
    DES_cblock key;
    key[0] = key7[0];
    key[1] = static_cast<std::uint8_t>(key7[0] << 7 | key7[1] >> 1);
    key[2] = static_cast<std::uint8_t>(key7[1] << 6 | key7[2] >> 2);
    key[3] = static_cast<std::uint8_t>(key7[2] << 5 | key7[3] >> 3);
    key[4] = static_cast<std::uint8_t>(key7[3] << 4 | key7[4] >> 4);
    key[5] = static_cast<std::uint8_t>(key7[4] << 3 | key7[5] >> 5);
    key[6] = static_cast<std::uint8_t>(key7[5] << 2 | key7[6] >> 6);
    key[7] = static_cast<std::uint8_t>(key7[6] << 1);
    DES_set_odd_parity(&key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock in, result;
    std::memcpy(in, data, 8);
    DES_ecb_encrypt(&in, &result, &schedule, DES_ENCRYPT);
    std::memcpy(out, result, 8);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(key, sizeof key);
}

// DESL: the 16-byte key padded to 21 bytes, three DES encryptions of the same 8 bytes.
std::array<std::uint8_t, 24> Desl(const std::array<std::uint8_t, 16>& key, const std::uint8_t data[8]) {
    std::uint8_t padded[21] = {};
    std::memcpy(padded, key.data(), 16);
    std::array<std::uint8_t, 24> out{};
    for (int i = 0; i < 3; ++i)
        DesEncrypt(padded + 7 * i, data, out.data() + 8 * i);
    OPENSSL_cleanse(padded, sizeof padded);
    return out;
}

std::array<std::uint8_t, 16> HmacMd5(const std::uint8_t* key, std::size_t keySize, const Bytes& data) {
    std::array<std::uint8_t, 16> out{};
    unsigned int size = 16;
    HMAC(EVP_md5(), key, static_cast<int>(keySize), data.data(), data.size(), out.data(), &size);
    return out;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

bool LookupDatabaseHash(std::string_view user, std::array<std::uint8_t, 16>& hash, std::string& canonical) {
    std::optional<NtAccount> account = FindNtAccount(user);
    if (!account || account->IsDisabled() || !account->ntHash)
        return false;
    hash = *account->ntHash;
    canonical = account->name;
    return true;
}

void AppendAvPair(Bytes& out, std::uint16_t id, const Bytes& value) {
    std::size_t at = out.size();
    out.resize(at + 4);
    Put16(out, at, id);
    Put16(out, at + 2, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

} // namespace

bool LoadSecurityLibrary() {
    std::vector<NtAccount> accounts;
    return ReadNtAccounts(NtAccountDatabasePath(), accounts);
}

std::array<std::uint8_t, 16> NtPasswordHash(std::string_view password) {
    Bytes unicode = ToUtf16Le(AnsiToWide(password));
    std::array<std::uint8_t, 16> hash{};
    MD4(unicode.data(), unicode.size(), hash.data());
    OPENSSL_cleanse(unicode.data(), unicode.size());
    return hash;
}

CNtlmServerContext::CNtlmServerContext() = default;

CNtlmServerContext::CNtlmServerContext(HashLookup lookup) : m_lookup(std::move(lookup)) {}

void CNtlmServerContext::SetServerChallenge(const std::array<std::uint8_t, 8>& challenge) {
    m_serverChallenge = challenge;
    m_fixedChallenge = true;
}

bool CNtlmServerContext::AcceptNegotiate(const Bytes& negotiate, Bytes& challenge) {
    challenge.clear();
    if (m_challengeSent || !HasHeader(negotiate, 1, 16))
        return false;
    std::uint32_t asked = Get32(negotiate, 12);
    m_flags = RequestTarget | NegotiateNtlm | TargetTypeServer | NegotiateTargetInfo;
    m_flags |= (asked & NegotiateUnicode) ? NegotiateUnicode : NegotiateOem;
    m_flags |= asked & (NegotiateAlwaysSign | NegotiateExtendedSessionSecurity | Negotiate128 | Negotiate56);
    if (!m_fixedChallenge && !RandomBytes(m_serverChallenge.data(), m_serverChallenge.size()))
        return false;

    std::string domain = NtAccountDomainName();
    Bytes target =
        (m_flags & NegotiateUnicode) ? ToUtf16Le(Utf8ToWide(domain)) : Bytes(domain.begin(), domain.end());
    Bytes wideDomain = ToUtf16Le(Utf8ToWide(domain));
    Bytes info;
    AppendAvPair(info, 2, wideDomain); // NetBIOS domain name
    AppendAvPair(info, 1, wideDomain); // NetBIOS computer name
    AppendAvPair(info, 0, {});         // end of list

    constexpr std::size_t HeaderSize = 48;
    challenge.assign(HeaderSize, 0);
    std::memcpy(challenge.data(), Signature, 8);
    Put32(challenge, 8, 2);
    Put16(challenge, 12, static_cast<std::uint16_t>(target.size()));
    Put16(challenge, 14, static_cast<std::uint16_t>(target.size()));
    Put32(challenge, 16, HeaderSize);
    Put32(challenge, 20, m_flags);
    std::memcpy(challenge.data() + 24, m_serverChallenge.data(), 8);
    Put16(challenge, 40, static_cast<std::uint16_t>(info.size()));
    Put16(challenge, 42, static_cast<std::uint16_t>(info.size()));
    Put32(challenge, 44, static_cast<std::uint32_t>(HeaderSize + target.size()));
    challenge.insert(challenge.end(), target.begin(), target.end());
    challenge.insert(challenge.end(), info.begin(), info.end());
    m_challengeSent = true;
    return true;
}

bool CNtlmServerContext::AcceptAuthenticate(const Bytes& authenticate) {
    if (!m_challengeSent || m_authenticated || !HasHeader(authenticate, 3, 64))
        return false;
    m_challengeSent = false; // one answer per challenge
    Bytes lmResponse, ntResponse, domainBytes, userBytes;
    if (!GetField(authenticate, 12, lmResponse) || !GetField(authenticate, 20, ntResponse) ||
        !GetField(authenticate, 28, domainBytes) || !GetField(authenticate, 36, userBytes))
        return false;
    std::uint32_t flags = Get32(authenticate, 60);
    bool unicode = (flags & NegotiateUnicode) != 0;
    std::string user = MessageText(userBytes, unicode);
    if (user.empty() || ntResponse.size() < 24)
        return false; // anonymous, or an LM-only answer

    std::array<std::uint8_t, 16> ntHash{};
    std::string canonical = user;
    bool found = m_lookup ? m_lookup(user, ntHash) : LookupDatabaseHash(user, ntHash, canonical);
    if (!found)
        return false;

    bool valid = false;
    if (ntResponse.size() == 24) {
        std::uint8_t challenge[8];
        if ((flags & NegotiateExtendedSessionSecurity) && lmResponse.size() >= 8) {
            // NTLM2 session response: the server and client challenges hashed together.
            std::uint8_t both[16], digest[MD5_DIGEST_LENGTH];
            std::memcpy(both, m_serverChallenge.data(), 8);
            std::memcpy(both + 8, lmResponse.data(), 8);
            MD5(both, sizeof both, digest);
            std::memcpy(challenge, digest, 8);
        } else {
            std::memcpy(challenge, m_serverChallenge.data(), 8);
        }
        std::array<std::uint8_t, 24> expected = Desl(ntHash, challenge);
        valid = SameBytes(expected.data(), ntResponse.data(), 24);
    } else {
        // NTLMv2: HMAC-MD5 over the server challenge and the client's blob.
        std::u16string userDomain =
            UpperAscii(unicode ? FromUtf16Le(userBytes) : Utf8ToWide(user)) +
            (unicode ? FromUtf16Le(domainBytes) : Utf8ToWide(MessageText(domainBytes, false)));
        std::array<std::uint8_t, 16> responseKey =
            HmacMd5(ntHash.data(), ntHash.size(), ToUtf16Le(userDomain));
        Bytes proofInput(m_serverChallenge.begin(), m_serverChallenge.end());
        proofInput.insert(proofInput.end(), ntResponse.begin() + 16, ntResponse.end());
        std::array<std::uint8_t, 16> proof = HmacMd5(responseKey.data(), responseKey.size(), proofInput);
        valid = SameBytes(proof.data(), ntResponse.data(), 16);
        OPENSSL_cleanse(responseKey.data(), responseKey.size());
    }
    OPENSSL_cleanse(ntHash.data(), ntHash.size());
    if (!valid)
        return false;
    m_authenticated = true;
    m_domainName = NtAccountDomainName();
    m_userName = canonical;
    return true;
}

bool NtlmServerAuthenticate(NtlmLineChannel& channel, std::string_view package, int protocol,
                            std::string& ntDomain, std::string& userName, std::size_t size) {
    if (package.size() != 4 || ::strncasecmp(package.data(), "NTLM", 4) != 0)
        return false;
    const std::size_t lineLength = 4 * MaxTokenSize / 3;
    const char* prefix = protocol == 0 ? "334 " : (protocol == 1 || protocol == 2) ? "+ " : "";
    CNtlmServerContext context;
    for (int round = 0; round < 2; ++round) {
        std::string line;
        if (!channel.ReadLine || !channel.ReadLine(line, lineLength + 3))
            return false;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return false;
        std::string decoded = DecodeBase64(line);
        Bytes token(decoded.begin(), decoded.end());
        if (round == 0) {
            Bytes challenge;
            if (!context.AcceptNegotiate(token, challenge))
                return false;
            std::string reply =
                prefix + EncodeBase64(std::string(challenge.begin(), challenge.end())) + "\r\n";
            if (!channel.Send || !channel.Send(reply))
                return false;
        } else if (!context.AcceptAuthenticate(token)) {
            return false;
        }
    }
    ntDomain = context.GetDomainName().substr(0, size);
    userName = context.GetUserName().substr(0, size);
    return true;
}

bool NtlmServerAuthenticate(CTcpSocket& connection, std::string_view package, int protocol,
                            std::string& ntDomain, std::string& userName, std::size_t size) {
    NtlmLineChannel channel;
    channel.ReadLine = [&connection](std::string& line, std::size_t maxLength) {
        line.clear();
        try {
            while (line.size() < maxLength) {
                char c = 0;
                if (connection.Receive(&c, 1) != 1)
                    break; // the peer closed: the line ends here
                line += c;
                if (c == '\n')
                    break;
            }
        } catch (const CStringException&) {
            return false;
        }
        return true;
    };
    channel.Send = [&connection](const std::string& text) {
        try {
            return connection.Send(text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        } catch (const CStringException&) {
            return false;
        }
    };
    return NtlmServerAuthenticate(channel, package, protocol, ntDomain, userName, size);
}

bool SspiCheckPassword(const char* ntDomain, const char* user, const char* password) {
    if (ntDomain == nullptr || user == nullptr || password == nullptr || *password == '\0')
        return false;
    if (::strcasecmp(ntDomain, NtAccountDomainName().c_str()) != 0)
        return false; // the one database answers only for its own domain
    std::array<std::uint8_t, 16> stored{};
    std::string canonical;
    if (!LookupDatabaseHash(user, stored, canonical))
        return false;
    std::array<std::uint8_t, 16> presented = NtPasswordHash(password);
    bool match = SameBytes(stored.data(), presented.data(), stored.size());
    OPENSSL_cleanse(presented.data(), presented.size());
    return match;
}

bool EnumerateNtUsers(const char* server, std::vector<NtUserRecord>& out) {
    std::string name = server ? server : "";
    if (name.rfind("\\\\", 0) != 0)
        name = "\\\\" + name;
    out.clear();
    std::vector<NtAccount> accounts;
    if (NetUserEnum(name, accounts) != 0)
        return false;
    for (const NtAccount& account : accounts)
        out.push_back({account.name.substr(0, 64), account.fullname.substr(0, 256), std::string()});
    return !out.empty();
}
