#pragma once
// NTLM authentication of NT accounts (NTLMv1, NTLM2 session response and NTLMv2), checked by our
// own code against the NT account database, and the NT account listing.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CTcpSocket;

struct NtUserRecord {
    std::string name;     // at most 64 characters
    std::string fullname; // at most 256
    std::string comment;  // at most 512
};

// Start-up check of NT authentication: true when the NT account database can be read. The
// checks below read the database themselves and fail while it is missing, so there is no state to
// load or free; FreeSecurityLibrary is kept for the start and stop sequences.
bool LoadSecurityLibrary();
inline void FreeSecurityLibrary() {}

// NT one-way function of a password: MD4 of its UTF-16LE form.
std::array<std::uint8_t, 16> NtPasswordHash(std::string_view password);

// The acceptor side of one NTLM exchange: NEGOTIATE in, CHALLENGE out, AUTHENTICATE checked.
// One object per connection; not shared between threads.
class CNtlmServerContext {
  public:
    // Looks up the NT hash of an account name; the default looks into the NT account database.
    using HashLookup = std::function<bool(std::string_view user, std::array<std::uint8_t, 16>& ntHash)>;

    CNtlmServerContext();
    explicit CNtlmServerContext(HashLookup lookup);

    // Takes the client's NEGOTIATE message and produces the CHALLENGE message.
    bool AcceptNegotiate(const std::vector<std::uint8_t>& negotiate, std::vector<std::uint8_t>& challenge);
    // Checks the client's AUTHENTICATE message against the challenge sent. On success the
    // domain and user names are set.
    bool AcceptAuthenticate(const std::vector<std::uint8_t>& authenticate);

    // For tests and the in-process check: use this server challenge instead of a random one.
    void SetServerChallenge(const std::array<std::uint8_t, 8>& challenge);

    const std::string& GetDomainName() const { return m_domainName; } // our NT domain on success
    const std::string& GetUserName() const { return m_userName; }
    bool IsAuthenticated() const { return m_authenticated; }

  private:
    HashLookup m_lookup;
    std::array<std::uint8_t, 8> m_serverChallenge{};
    bool m_fixedChallenge = false;
    bool m_challengeSent = false;
    bool m_authenticated = false;
    std::uint32_t m_flags = 0;
    std::string m_domainName;
    std::string m_userName;
};

// Line transport of the SASL exchange: ReadLine returns false on a receive error; a line holds
// what was read up to and including the line feed (at most `maxLength` bytes).
struct NtlmLineChannel {
    std::function<bool(std::string& line, std::size_t maxLength)> ReadLine;
    std::function<bool(const std::string& text)> Send;
};

// Server side of AUTH NTLM / AUTHENTICATE NTLM: reads base64 lines, answers with `protocol`'s
// prefix (0 "334 ", 1 and 2 "+ ", other none). On success ntDomain and userName hold the NT domain
// and the user name, each cut to `size` characters.
bool NtlmServerAuthenticate(NtlmLineChannel& channel, std::string_view package, int protocol,
                            std::string& ntDomain, std::string& userName, std::size_t size = 64);

// Whether the NT domain `ntDomain` accepts the user name and password.
bool SspiCheckPassword(const char* ntDomain, const char* user, const char* password);

// The normal accounts of an NT server; false when none was listed.
bool EnumerateNtUsers(const char* server, std::vector<NtUserRecord>& out);

// The same exchange over a session's connection. Lines are read one byte at a time, so nothing
// after the last line is taken from the connection.
bool NtlmServerAuthenticate(CTcpSocket& connection, std::string_view package, int protocol,
                            std::string& ntDomain, std::string& userName, std::size_t size = 64);
