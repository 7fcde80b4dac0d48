// The certificate store: names, creation, the key check and the list.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "common/sslcertmanager.h"
#include "tempfolder.h"

namespace {

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

SslCertRequest ServerRequest(const std::string& host = "mail.example.test") {
    SslCertRequest request;
    request.country = "US";
    request.organization = "Example";
    request.commonName = host;
    return request;
}

CertPtr ReadCert(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    return CertPtr(cert, X509_free);
}

std::string AltNames(X509* cert) {
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    std::string text;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        int type = 0;
        auto* value = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
        if (type == GEN_DNS || type == GEN_EMAIL)
            text += std::string(type == GEN_DNS ? "DNS:" : "email:") +
                    reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)) + ";";
    }
    GENERAL_NAMES_free(names);
    return text;
}

mode_t Mode(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

class SslCertManagerTest : public ::testing::Test {
  protected:
    std::filesystem::path File(const std::string& name) const { return m_folder.Path() / name; }
    TempFolder m_folder;
    CSslCertManager m_manager{m_folder.Path(), "server"};
};

} // namespace

TEST_F(SslCertManagerTest, SelfSignedCertificateIsModernAndItsKeyPrivate) {
    SslCertRequest request = ServerRequest();
    request.subjectAltName = "DNS:other.example.test";
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("server", request));
    CertPtr cert = ReadCert(File("server.crt"));
    ASSERT_TRUE(cert);
    EXPECT_EQ(2, X509_get_version(cert.get())); // X.509 v3
    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert.get()));
    EXPECT_GE(EVP_PKEY_get_bits(X509_get0_pubkey(cert.get())), 2048);
    EXPECT_EQ("DNS:mail.example.test;DNS:other.example.test;", AltNames(cert.get()));
    EXPECT_EQ(0600u, Mode(File("server.key")));
    EXPECT_TRUE(m_manager.CheckKeyPair("server"));

    // Serials are random, so two certificates of one subject differ.
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("server1", ServerRequest()));
    CertPtr other = ReadCert(File("server1.crt"));
    EXPECT_NE(0, ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(other.get())));

    // Without an expiry: ten years from now.
    int days = 0, seconds = 0;
    ASSERT_TRUE(
        ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(other.get()), X509_get0_notAfter(other.get())));
    EXPECT_EQ(CSslCertManager::DefaultValidity, static_cast<std::int64_t>(days) * 86400 + seconds);

    // A personal entry names its address.
    SslCertRequest personal = ServerRequest("Ann");
    personal.personal = 1;
    personal.email = "ann@example.test";
    ASSERT_TRUE(m_manager.CreateRequest("ann@example.test", personal));
    EXPECT_TRUE(std::filesystem::exists(File("ann@example.test.csr")));
}

TEST_F(SslCertManagerTest, KeysHave2048BitsOr3072WhenAsked) {
    const std::pair<int, int> strengths[] = {{0, 2048}, {1, 2048}, {2, 3072}, {7, 2048}};
    for (const auto& [strength, bits] : strengths) {
        SslCertRequest request = ServerRequest();
        request.keyStrength = strength;
        const std::string name = "server" + std::to_string(strength + 1);
        ASSERT_TRUE(m_manager.CreateSelfSignedCert(name, request));
        CertPtr cert = ReadCert(File(name + ".crt"));
        ASSERT_TRUE(cert);
        EXPECT_EQ(bits, EVP_PKEY_get_bits(X509_get0_pubkey(cert.get()))) << strength;
    }
}

TEST_F(SslCertManagerTest, FailedCreationRemovesOnlyWhatItMade) {
    for (const char* country : {"USA", ""}) {
        SslCertRequest request = ServerRequest();
        request.country = country;
        EXPECT_FALSE(m_manager.CreateSelfSignedCert("bad", request)) << country;
        EXPECT_FALSE(std::filesystem::exists(File("bad.key")));
        EXPECT_FALSE(std::filesystem::exists(File("bad.crt")));
    }
    SslCertRequest longName = ServerRequest(std::string(65, 'a'));
    EXPECT_FALSE(m_manager.CreateRequest("bad", longName));
    EXPECT_FALSE(std::filesystem::exists(File("bad.key")));

    // A request made first leaves its key; a failing certificate of that name keeps it.
    ASSERT_TRUE(m_manager.CreateRequest("kept", ServerRequest()));
    std::string key = m_folder.Read("kept.key");
    SslCertRequest bad = ServerRequest();
    bad.country = "X";
    EXPECT_FALSE(m_manager.CreateSelfSignedCert("kept", bad));
    EXPECT_EQ(key, m_folder.Read("kept.key"));
    EXPECT_TRUE(std::filesystem::exists(File("kept.csr")));
    // A certificate of that name is made with the request's key.
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("kept", ServerRequest()));
    EXPECT_EQ(key, m_folder.Read("kept.key"));
    EXPECT_TRUE(m_manager.CheckKeyPair("kept"));

    // Nothing is ever overwritten.
    std::string cert = m_folder.Read("kept.crt");
    EXPECT_FALSE(m_manager.CreateSelfSignedCert("kept", ServerRequest()));
    EXPECT_EQ(cert, m_folder.Read("kept.crt"));
    EXPECT_EQ(key, m_folder.Read("kept.key"));

    // Names that would leave the folder are refused.
    for (const char* name : {"../x", "a/b", ".hidden", "", "a b"})
        EXPECT_FALSE(m_manager.CreateSelfSignedCert(name, ServerRequest())) << name;
}

TEST_F(SslCertManagerTest, FreeNamesAndKinds) {
    m_folder.Write("server.crt", "x");
    m_folder.Write("server1.csr", "x");
    std::string name;
    ASSERT_TRUE(m_manager.FindFreeName(name));
    EXPECT_EQ("server2", name);
    for (int i = 2; i <= 100; ++i)
        m_folder.Write("server" + std::to_string(i) + ".crt", "x");
    name.clear();
    EXPECT_FALSE(m_manager.FindFreeName(name));
    name = "server5";
    EXPECT_FALSE(m_manager.FindFreeName(name));
    name = "ann@example.test";
    EXPECT_TRUE(m_manager.FindFreeName(name));

    EXPECT_TRUE(CSslCertManager::IsServerEntry("Server-mail"));
    EXPECT_TRUE(CSslCertManager::IsServerEntry("server"));
    EXPECT_FALSE(CSslCertManager::IsServerEntry("server@example.test"));
    EXPECT_FALSE(CSslCertManager::IsServerEntry("backup"));
}

TEST_F(SslCertManagerTest, ListShowsUsableEntriesOnce) {
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("server", ServerRequest()));
    ASSERT_TRUE(m_manager.CreateRequest("x", ServerRequest()));
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("x", ServerRequest()));
    ASSERT_TRUE(m_manager.CreateRequest("server7", ServerRequest()));
    // A certificate without its key is not listed.
    std::filesystem::copy_file(File("server.crt"), File("lonely.crt"));

    std::vector<CertListItem> items = m_manager.ScanCertificates();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("server", items[0].name);
    EXPECT_EQ(1, items[0].type);
    EXPECT_EQ(1, items[0].inUse);
    EXPECT_EQ("/C=US/O=Example/CN=mail.example.test", items[0].subject);
    EXPECT_EQ(items[0].subject, items[0].issuer);
    EXPECT_TRUE(items[0].expire.ends_with(" GMT"));
    EXPECT_EQ("x", items[1].name);
    EXPECT_EQ(3, items[1].type);
    EXPECT_EQ(0, items[1].inUse);
    EXPECT_EQ("server7", items[2].name);
    EXPECT_EQ(0, items[2].type);
    EXPECT_TRUE(items[2].issuer.empty());
    EXPECT_TRUE(items[2].expire.empty());
}

TEST(SslCertTimeTest, Asn1TimesAreFormatted) {
    struct Case {
        int type;
        const char* text;
        const char* expected; // nullptr: refused
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", "2049-12-31 23:59:59 GMT"},
        {V_ASN1_UTCTIME, "500101000000Z", "1950-01-01 00:00:00 GMT"},
        {V_ASN1_UTCTIME, "5001010000", "1950-01-01 00:00:00"},
        {V_ASN1_GENERALIZEDTIME, "20510203040506Z", "2051-02-03 04:05:06 GMT"},
        {V_ASN1_UTCTIME, "491331235959Z", nullptr},
        {V_ASN1_UTCTIME, "4912", nullptr},
        {V_ASN1_GENERALIZEDTIME, "2051020304Z", nullptr},
        {V_ASN1_OCTET_STRING, "491231235959Z", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.expected != nullptr, CSslCertManager::FormatAsn1Time(c.type, c.text, out)) << c.text;
        if (c.expected) {
            EXPECT_EQ(c.expected, out);
        }
    }
}

TEST_F(SslCertManagerTest, TheServersOwnCertificateNamesTheMailDomainAndIsRenewedOnce) {
    // Made before there is a domain: the host name, a short one included, is its name.
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("server", DefaultServerCertRequest("", "mailhost")));
    CertPtr first = ReadCert(File("server.crt"));
    EXPECT_EQ("DNS:mailhost;", AltNames(first.get()));
    std::string key = m_folder.Read("server.key");

    // The domain set: the common name is the domain, both names are alternatives, the key stays.
    const SslCertRequest request = DefaultServerCertRequest("example.test", "mailhost");
    EXPECT_EQ("example.test", request.commonName);
    ASSERT_TRUE(m_manager.RenewDefaultCertificate("server", request));
    CertPtr renewed = ReadCert(File("server.crt"));
    EXPECT_EQ("DNS:example.test;DNS:mailhost;", AltNames(renewed.get()));
    EXPECT_EQ(key, m_folder.Read("server.key"));
    EXPECT_TRUE(m_manager.CheckKeyPair("server"));
    EXPECT_FALSE(std::filesystem::exists(File("server.crt.bak")));

    // Once it names the domain, or when the administrator made it, it is left alone.
    EXPECT_FALSE(m_manager.RenewDefaultCertificate("server", request));
    ASSERT_TRUE(m_manager.CreateSelfSignedCert("own", ServerRequest("mailhost")));
    const std::string own = m_folder.Read("own.crt");
    EXPECT_FALSE(m_manager.RenewDefaultCertificate("own", request));
    EXPECT_EQ(own, m_folder.Read("own.crt"));
    EXPECT_FALSE(m_manager.RenewDefaultCertificate("missing", request));
}

TEST(DefaultServerCertRequestTest, NamesTheDomainAndTheHostEachOnce) {
    struct Case {
        const char* domain;
        const char* host;
        const char* altNames;
    };
    const Case cases[] = {
        {"vm.localdomain", "vm", "DNS:vm.localdomain,DNS:vm"}, // the host is the start of the domain
        {"mail.example.test", "mail.example.test.eu", "DNS:mail.example.test,DNS:mail.example.test.eu"},
        {"example.test", "Example.Test", "DNS:example.test"}, // the same name in other letters
        {"example.test", "mailhost", "DNS:example.test,DNS:mailhost"},
        {"", "mailhost", "DNS:mailhost"},
        {"example.test", "bad_host", "DNS:example.test"}, // not a DNS name
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.altNames, DefaultServerCertRequest(c.domain, c.host).subjectAltName)
            << c.domain << " " << c.host;
}
