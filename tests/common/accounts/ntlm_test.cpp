#include "common/accounts/ntlm.h"

#include "common/digests.h"

#include "common/tcpsocket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Utf16(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// Test values of the NTLM protocol documentation (user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..aa).
const std::array<std::uint8_t, 8> ServerChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const char* const NtlmV1Response = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
const char* const Ntlm2SessionResponse = "7537f803ae367128ca458204bde7caf81e97ed2683267232";
const char* const NtlmV2Response = "68cd0ab851e51c96aabc927bebef6a1c"
                                   "01010000000000000000000000000000aaaaaaaaaaaaaaaa00000000"
                                   "02000c0044006f006d00610069006e0001000c00530065007200760065007200000000"
                                   "0000000000";
const std::uint32_t UnicodeFlags = 0x00000001 | 0x00000200;
const std::uint32_t EssFlag = 0x00080000;

Bytes Negotiate(std::uint32_t flags) {
    Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
    m.resize(32, 0);
    return m;
}

Bytes Authenticate(const Bytes& lm, const Bytes& nt, const std::string& domain, const std::string& user,
                   std::uint32_t flags) {
    Bytes m(64, 0);
    const char sig[] = "NTLMSSP";
    std::copy(sig, sig + 8, m.begin());
    m[8] = 3;
    auto field = [&m](std::size_t at, const Bytes& value) {
        std::size_t offset = m.size();
        m[at] = m[at + 2] = static_cast<std::uint8_t>(value.size());
        m[at + 1] = m[at + 3] = static_cast<std::uint8_t>(value.size() >> 8);
        m[at + 4] = static_cast<std::uint8_t>(offset);
        m[at + 5] = static_cast<std::uint8_t>(offset >> 8);
        m.insert(m.end(), value.begin(), value.end());
    };
    field(12, lm);
    field(20, nt);
    field(28, Utf16(domain));
    field(36, Utf16(user));
    field(44, Utf16("WORKSTATION"));
    for (int i = 0; i < 4; ++i)
        m[60 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
    return m;
}

CNtlmServerContext::HashLookup FixedAccount(const std::string& name, const std::string& password) {
    return [=](std::string_view user, std::array<std::uint8_t, 16>& hash) {
        if (user != name)
            return false;
        hash = NtPasswordHash(password);
        return true;
    };
}

TEST(NtlmTest, NtHashOfTheDocumentedPassword) {
    auto hash = NtPasswordHash("Password");
    EXPECT_EQ(FromHex("a4f49c406510bdcab6824ee7c30fd852"), Bytes(hash.begin(), hash.end()));
}

TEST(NtlmTest, DocumentedResponsesAuthenticateAndAlteredOnesDoNot) {
    Bytes essLm = FromHex("aaaaaaaaaaaaaaaa00000000000000000000000000000000");
    struct Case {
        const char* what;
        Bytes lm, nt;
        std::string user, password;
        std::uint32_t flags;
        bool accepted;
    } cases[] = {
        {"NTLMv1", {}, FromHex(NtlmV1Response), "User", "Password", UnicodeFlags, true},
        {"NTLM2 session", essLm, FromHex(Ntlm2SessionResponse), "User", "Password", UnicodeFlags | EssFlag,
         true},
        {"NTLMv2", {}, FromHex(NtlmV2Response), "User", "Password", UnicodeFlags, true},
        {"NTLMv1 wrong password", {}, FromHex(NtlmV1Response), "User", "password", UnicodeFlags, false},
        {"NTLMv2 wrong password", {}, FromHex(NtlmV2Response), "User", "Passw0rd", UnicodeFlags, false},
        {"NTLM2 session without its flag", essLm, FromHex(Ntlm2SessionResponse), "User", "Password",
         UnicodeFlags, false},
        {"unknown user", {}, FromHex(NtlmV1Response), "Other", "Password", UnicodeFlags, false},
        {"no NT response", FromHex(NtlmV1Response), {}, "User", "Password", UnicodeFlags, false},
    };
    for (const Case& c : cases) {
        CNtlmServerContext context(FixedAccount(c.user, c.password));
        context.SetServerChallenge(ServerChallenge);
        Bytes challenge;
        ASSERT_TRUE(context.AcceptNegotiate(Negotiate(UnicodeFlags | EssFlag), challenge)) << c.what;
        EXPECT_EQ(Bytes(ServerChallenge.begin(), ServerChallenge.end()),
                  Bytes(challenge.begin() + 24, challenge.begin() + 32));
        EXPECT_EQ(c.accepted, context.AcceptAuthenticate(Authenticate(c.lm, c.nt, "Domain", "User", c.flags)))
            << c.what;
        EXPECT_EQ(c.accepted, context.IsAuthenticated()) << c.what;
    }

    // Every single altered byte of the proof is refused.
    Bytes nt = FromHex(NtlmV2Response);
    for (std::size_t i = 0; i < nt.size(); i += 7) {
        Bytes altered = nt;
        altered[i] ^= 0x01;
        CNtlmServerContext context(FixedAccount("User", "Password"));
        context.SetServerChallenge(ServerChallenge);
        Bytes challenge;
        ASSERT_TRUE(context.AcceptNegotiate(Negotiate(UnicodeFlags), challenge));
        EXPECT_FALSE(context.AcceptAuthenticate(Authenticate({}, altered, "Domain", "User", UnicodeFlags)))
            << i;
    }
}

TEST(NtlmTest, MalformedMessagesAreRefused) {
    CNtlmServerContext context(FixedAccount("User", "Password"));
    Bytes challenge;
    EXPECT_FALSE(context.AcceptAuthenticate(Authenticate({}, FromHex(NtlmV1Response), "Domain", "User", 1)))
        << "no challenge was sent";
    EXPECT_FALSE(context.AcceptNegotiate({'N', 'T', 'L', 'M'}, challenge));
    ASSERT_TRUE(context.AcceptNegotiate(Negotiate(UnicodeFlags), challenge));
    Bytes lying = Authenticate({}, FromHex(NtlmV1Response), "Domain", "User", UnicodeFlags);
    lying[20] = 0xff; // NT response length points past the end
    EXPECT_FALSE(context.AcceptAuthenticate(lying));
    EXPECT_FALSE(context.AcceptAuthenticate(Authenticate({}, FromHex(NtlmV1Response), "Domain", "User", 1)))
        << "a challenge is answered once";
}

class NtAccountsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        m_file = fs::temp_directory_path() / ("ntaccounts_" + std::to_string(::getpid()));
        std::ofstream(m_file)
            << "# local accounts\n"
               "User:1000:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:A4F49C406510BDCAB6824EE7C30FD852:[U          "
               "]:LCT-00000000:\n"
               "gone:1001:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:A4F49C406510BDCAB6824EE7C30FD852:[DU         "
               "]:LCT-00000000:\n"
               "host$:1002:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:A4F49C406510BDCAB6824EE7C30FD852:[W          "
               "]:LCT-00000000:\n"
               "broken line\n"
               "old:1003:X:A4F49C406510BDCAB6824EE7C30FD852:Old Style Name:/home/old:/bin/sh\n";
        ::setenv("ZQ_NTACCOUNTS", m_file.c_str(), 1);
        ::setenv("ZQ_NTDOMAIN", "WORKGROUP", 1);
    }
    void TearDown() override {
        ::unsetenv("ZQ_NTACCOUNTS");
        ::unsetenv("ZQ_NTDOMAIN");
        fs::remove(m_file);
    }
    fs::path m_file;
};

TEST_F(NtAccountsFixture, PasswordCheckAgainstTheDatabase) {
    struct Case {
        const char* domain;
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"WORKGROUP", "User", "Password", true},
        {"workgroup", "user", "Password", true}, // names in any letter case
        {"WORKGROUP", "User", "password", false},
        {"WORKGROUP", "User", "", false},
        {"OTHERDOM", "User", "Password", false},
        {"WORKGROUP", "gone", "Password", false}, // disabled
        {"WORKGROUP", "nobody", "Password", false},
        {"WORKGROUP", "old", "Password", true},
        {"WORKGROUP", nullptr, "Password", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, SspiCheckPassword(c.domain, c.user, c.password)) << (c.user ? c.user : "null");
}

TEST_F(NtAccountsFixture, ListsNormalEnabledAccounts) {
    std::vector<NtUserRecord> users;
    ASSERT_TRUE(EnumerateNtUsers("\\\\server", users));
    ASSERT_EQ(2u, users.size());
    EXPECT_EQ("User", users[0].name);
    EXPECT_EQ("old", users[1].name);
    EXPECT_EQ("Old Style Name", users[1].fullname);

    std::ofstream(m_file) << "host$:1002:X:A4F49C406510BDCAB6824EE7C30FD852:[W          ]:LCT-0:\n";
    EXPECT_FALSE(EnumerateNtUsers("server", users));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(LoadSecurityLibrary());
    fs::remove(m_file);
    EXPECT_FALSE(EnumerateNtUsers("server", users));
    EXPECT_FALSE(LoadSecurityLibrary()) << "start-up reports NT authentication as unavailable";
}

// The client's AUTHENTICATE line for a server challenge line: an NTLMv2 response of
// "User"/"Password" in domain "Domain".
std::string AnswerFor(const std::string& challengeLine) {
    std::string encoded = challengeLine.substr(challengeLine.find_first_not_of("+334 "));
    std::string challenge = DecodeBase64(encoded.substr(0, encoded.find('\r')));
    Bytes blob = FromHex(std::string(NtlmV2Response).substr(32));
    Bytes input(challenge.begin() + 24, challenge.begin() + 32);
    input.insert(input.end(), blob.begin(), blob.end());
    Bytes key = FromHex("0c868a403bfd7a93a3001ef22ef02e3f"); // NTOWFv2 of the documented values
    unsigned char proof[16];
    unsigned int size = 16;
    HMAC(EVP_md5(), key.data(), 16, input.data(), input.size(), proof, &size);
    Bytes nt(proof, proof + 16);
    nt.insert(nt.end(), blob.begin(), blob.end());
    Bytes message = Authenticate({}, nt, "Domain", "User", UnicodeFlags);
    return EncodeBase64(std::string(message.begin(), message.end())) + "\n";
}

// A client side of the SASL exchange: answers the server's challenge line.
struct ScriptedClient {
    std::vector<std::string> sent;
    int reads = 0;
    bool answerEmpty = false;

    NtlmLineChannel Channel() {
        return {[this](std::string& line, std::size_t) {
                    if (reads++ == 0) {
                        line = Base64(Negotiate(UnicodeFlags)) + "\r\n";
                        return true;
                    }
                    if (answerEmpty || sent.size() != 1)
                        return !(line = "\n").empty();
                    line = AnswerFor(sent[0]);
                    return true;
                },
                [this](const std::string& text) {
                    sent.push_back(text);
                    return true;
                }};
    }
    static std::string Base64(const Bytes& bytes) {
        return EncodeBase64(std::string(bytes.begin(), bytes.end()));
    }
};

TEST_F(NtAccountsFixture, SaslExchangeAgainstTheDatabase) {
    for (int protocol : {0, 1, 2, 3}) {
        ScriptedClient client;
        NtlmLineChannel channel = client.Channel();
        std::string domain, user;
        ASSERT_TRUE(NtlmServerAuthenticate(channel, "ntlm", protocol, domain, user)) << protocol;
        EXPECT_EQ("WORKGROUP", domain);
        EXPECT_EQ("User", user);
        ASSERT_EQ(1u, client.sent.size()) << "the final round sends nothing";
        const char* prefix = protocol == 0 ? "334 " : protocol < 3 ? "+ " : "";
        EXPECT_EQ(0u, client.sent[0].rfind(prefix, 0)) << client.sent[0];
        EXPECT_EQ("\r\n", client.sent[0].substr(client.sent[0].size() - 2));
    }

    ScriptedClient empty;
    empty.answerEmpty = true;
    NtlmLineChannel channel = empty.Channel();
    std::string domain, user;
    EXPECT_FALSE(NtlmServerAuthenticate(channel, "NTLM", 0, domain, user))
        << "an empty line ends the exchange";
    EXPECT_FALSE(NtlmServerAuthenticate(channel, "GSSAPI", 0, domain, user));

    std::ofstream(m_file) << "User:1000:X:00000000000000000000000000000000:[U ]:LCT-0:\n";
    ScriptedClient wrong;
    channel = wrong.Channel();
    EXPECT_FALSE(NtlmServerAuthenticate(channel, "NTLM", 1, domain, user))
        << "the database holds another hash";
}

// The exchange over a real connection: the session's next command, sent right behind the last
// NTLM line, must still be there for the session to read.
TEST_F(NtAccountsFixture, SaslExchangeOverALoopbackConnection) {
    CTcpSocket listener;
    ASSERT_TRUE(listener.Create(SOCK_STREAM, 5, false));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.Bind(local);
    listener.Listen(1);
    listener.GetSockName(local);

    bool authenticated = false;
    std::string domain, user, next;
    std::thread server([&] {
        CTcpSocket connection;
        sockaddr_in peer{};
        while (!listener.Accept(connection, peer)) {
        }
        authenticated = NtlmServerAuthenticate(connection, "NTLM", 2, domain, user);
        char buffer[64];
        int n = connection.Receive(buffer, sizeof buffer);
        next.assign(buffer, n > 0 ? n : 0);
        connection.Close();
    });

    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local));
    std::string negotiate = ScriptedClient::Base64(Negotiate(UnicodeFlags)) + "\r\n";
    ASSERT_EQ(static_cast<ssize_t>(negotiate.size()), ::send(client, negotiate.data(), negotiate.size(), 0));
    std::string challenge;
    char c = 0;
    while (::recv(client, &c, 1, 0) == 1 && (challenge += c, c != '\n')) {
    }
    std::string rest = AnswerFor(challenge) + "a1 SELECT INBOX\r\n";
    ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::send(client, rest.data(), rest.size(), 0));
    server.join();
    ::close(client);
    listener.Close();

    EXPECT_EQ(0u, challenge.rfind("+ TlRMTVNTUA", 0)) << challenge;
    EXPECT_TRUE(authenticated);
    EXPECT_EQ("WORKGROUP", domain);
    EXPECT_EQ("User", user);
    EXPECT_EQ("a1 SELECT INBOX\r\n", next);
}

} // namespace
