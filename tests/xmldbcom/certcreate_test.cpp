#include "xmldbcom/certcreate.h"

#include <gmock/gmock.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "xmldbcom/xmlparse.h"
#include "tests/mailboxcom/scriptfixture.h"

namespace fs = std::filesystem;

class CertTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Call(m_xml, "InitControl", "");
        ASSERT_TRUE(m_xml.SetCaller("admin", "secret"));
    }
    static std::string Info(const std::string& fields) { return "<certinfo>" + fields + "</certinfo>"; }
    int Create(const std::string& info, const char* cert = "site.crt", const char* key = "site.key") {
        return Code(m_xml, "CreateCert", cert, key, info);
    }
    fs::path Certs() { return Prog() / "certs"; }

    CXmlParse m_xml;
};

const std::string Subject =
    "<country>DE</country><cn>mail.example.test</cn><email>admin@example.test</email>";

TEST_F(CertTest, SelfSignedCertificateWithItsKey) {
    long yearAhead = static_cast<long>(std::time(nullptr)) + 365L * 86400;
    ASSERT_EQ(Create(Info("<type>0</type><encrypt>1</encrypt><expire>" + std::to_string(yearAhead) +
                          "</expire><org>Example</org>" + Subject)),
              1);
    struct stat st {};
    ASSERT_EQ(::stat((Certs() / "site.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(Read("certs/site.key"), ::testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----"));

    FILE* f = std::fopen((Certs() / "site.crt").c_str(), "r");
    ASSERT_TRUE(f);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert), 2); // v3
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    EXPECT_GE(EVP_PKEY_get_bits(X509_get0_pubkey(cert)), 2048);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    EXPECT_STREQ(subject, "/C=DE/O=Example/CN=mail.example.test/emailAddress=admin@example.test");
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)), 1);
    EXPECT_NEAR(days, 365, 1);
    X509_free(cert);
}

TEST_F(CertTest, RequestAndDefaultValidity) {
    ASSERT_EQ(Create(Info("<type>1</type><encrypt>4096</encrypt>" + Subject), "site.csr"), 1);
    EXPECT_THAT(Read("certs/site.csr"), ::testing::StartsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    // Another root element works as well; no expiry gives 1825 days.
    ASSERT_EQ(Create("<x><type>2</type>" + Subject + "</x>"), 1);
    FILE* f = std::fopen((Certs() / "site.crt").c_str(), "r");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert));
    EXPECT_NEAR(days, 1825, 1);
    X509_free(cert);
}

TEST_F(CertTest, InvalidInputWritesNothingAndKeepsTheOldKey) {
    ASSERT_EQ(Create(Info(Subject)), 1);
    std::string key = Read("certs/site.key");
    struct Case {
        std::string info;
        const char* cert;
        const char* key;
    } cases[] = {
        {Info("<country>DEU</country><cn>a</cn><email>a@b.c</email>"), "site.crt", "site.key"},
        {Info("<country>DE</country><cn>" + std::string(65, 'c') + "</cn><email>a@b.c</email>"), "site.crt",
         "site.key"},
        {Info("<country>DE</country><cn>a</cn><email>" + std::string(41, 'e') + "</email>"), "site.crt",
         "site.key"},
        {Info("<country>DE</country><email>a@b.c</email>"), "site.crt", "site.key"},
        {Info("<country>DE</country><cn>a</cn><email>a@b.c</email><org>" + std::string(1024, 'o') + "</org>"),
         "site.crt", "site.key"},
        {Info(Subject), "../site.crt", "site.key"},
        {Info(Subject), "site.crt", "/tmp/site.key"},
        {Info(Subject), "site.crt", ".hidden"},
        {Info(Subject), "site.key", "site.key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Create(c.info, c.cert, c.key), 0) << c.info << c.cert << c.key;
    EXPECT_EQ(Read("certs/site.key"), key);
}

TEST_F(CertTest, Pkcs12ExportNeedsAPassword) {
    ASSERT_EQ(Create(Info(Subject)), 1);
    EXPECT_EQ(Code(m_xml, "ExportPkcs12", "site.crt", "site.key", "site.p12", ""), 0);
    EXPECT_EQ(Code(m_xml, "ExportPkcs12", "site.crt", "site.crt", "site.p12", "pw"), 0); // no key there
    EXPECT_EQ(Code(m_xml, "ExportPkcs12", "site.crt", "site.key", "../site.p12", "pw"), 0);
    ASSERT_EQ(Code(m_xml, "ExportPkcs12", "site.crt", "site.key", "site.p12", "pw"), 1);
    struct stat st {};
    ASSERT_EQ(::stat((Certs() / "site.p12").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* f = std::fopen((Certs() / "site.p12").c_str(), "rb");
    PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(p12);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    EXPECT_EQ(PKCS12_parse(p12, "pw", &key, &cert, nullptr), 1);
    EXPECT_TRUE(key && cert && X509_check_private_key(cert, key) == 1);
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
}
