#include "xmldbcom/certcreate.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "common/accounts/recordfields.h"
#include "common/digests.h"
#include "common/folders.h"
#include "common/processsettings.h"
#include "common/safepath.h"
#include "common/sslcertmanager.h"
#include "common/xmldoc.h"

namespace fs = std::filesystem;

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using RequestPtr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr std::int64_t DefaultValidity = 157680000; // 1825 days

fs::path CertFolder() {
    return GetProgramFolder() / "certs";
}

std::optional<fs::path> CertPath(const std::string& name) {
    return SafeJoin(CertFolder(), name);
}

// Replaces the file by rename from a temporary file of mode 0600, so the old
// file stays whole until the new one is complete.
bool WritePrivateFile(const fs::path& path, const std::string& bytes) {
    fs::path temp = path;
    temp += ".tmp" + RandomHex(6);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

std::string ReadNoFollow(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char buffer[16384];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Reads the text in place: the text must outlive the BIO.
BioPtr MemoryBio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The key in the traditional RSA layout, unencrypted.
std::string KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return "";
    return BioText(bio.get());
}

bool AddEntry(X509_NAME* name, const char* field, const std::string& value) {
    return value.empty() ||
           X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
}

bool WriteCertRequest(const fs::path& certPath, const fs::path& keyPath, const CertInfo& info) {
    KeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
    RequestPtr request(X509_REQ_new(), X509_REQ_free);
    if (!key || !request || X509_REQ_set_version(request.get(), 0) != 1)
        return false;
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    if (!AddEntry(subject, "C", info.country) || !AddEntry(subject, "ST", info.state) ||
        !AddEntry(subject, "L", info.city) || !AddEntry(subject, "O", info.org) ||
        !AddEntry(subject, "OU", info.unit) || !AddEntry(subject, "CN", info.cn) ||
        !AddEntry(subject, "emailAddress", info.email))
        return false;
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
        X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1)
        return false;
    std::string keyPem = KeyPem(key.get());
    return !keyPem.empty() && WritePrivateFile(keyPath, keyPem) &&
           WritePrivateFile(certPath, BioText(bio.get()));
}

// The certificate is made by the server's certificate store in a private
// folder of its own and then moved to the names asked for.
bool WriteSelfSignedCert(const fs::path& certPath, const fs::path& keyPath, const CertInfo& info) {
    std::string pattern = (CertFolder() / ".new-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return false;
    fs::path work(pattern);
    SslCertRequest request;
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    request.expiry = info.expire > now ? static_cast<std::int64_t>(info.expire) : now + DefaultValidity;
    request.country = info.country;
    request.state = info.state;
    request.locality = info.city;
    request.organization = info.org;
    request.organizationalUnit = info.unit;
    request.commonName = info.cn;
    request.email = info.email;
    bool ok = CSslCertManager(work).CreateSelfSignedCert("new", request);
    std::string certPem, keyPem;
    if (ok) {
        certPem = ReadNoFollow(work / "new.crt");
        std::string keyText = ReadNoFollow(work / "new.key");
        BioPtr bio = MemoryBio(keyText);
        KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                   EVP_PKEY_free);
        keyPem = key ? KeyPem(key.get()) : "";
    }
    DeleteDirectoryTree(work);
    return ok && !certPem.empty() && !keyPem.empty() && WritePrivateFile(keyPath, keyPem) &&
           WritePrivateFile(certPath, certPem);
}

} // namespace

CertInfo ParseCertInfo(const std::string& markup) {
    CertInfo info;
    CXmlDoc doc;
    doc.SetDoc(markup);
    doc.ResetPos();
    if (!doc.FindElem("certinfo")) {
        doc.ResetPos();
        doc.FindElem();
    }
    while (doc.FindChildElem()) {
        std::string tag = doc.GetChildTagName();
        std::string data = doc.GetChildData();
        if (tag == "type")
            info.type = static_cast<int>(recordfields::ParseNumber(data));
        else if (tag == "encrypt")
            info.encrypt = static_cast<int>(recordfields::ParseNumber(data));
        else if (tag == "expire")
            info.expire = static_cast<std::uint32_t>(recordfields::ParseNumber(data));
        else if (tag == "country")
            info.country = data;
        else if (tag == "state")
            info.state = data;
        else if (tag == "city")
            info.city = data;
        else if (tag == "org")
            info.org = data;
        else if (tag == "unit")
            info.unit = data;
        else if (tag == "cn")
            info.cn = data;
        else if (tag == "email")
            info.email = data;
    }
    return info;
}

bool IsValidCertInfo(const CertInfo& info) {
    for (const std::string* value :
         {&info.country, &info.state, &info.city, &info.org, &info.unit, &info.cn, &info.email})
        if (value->size() >= 1024)
            return false;
    return info.country.size() == 2 && !info.cn.empty() && info.cn.size() <= 64 && !info.email.empty() &&
           info.email.size() <= 40;
}

bool CreateCertFromInfo(const std::string& certName, const std::string& keyName,
                        const std::string& certInfo) {
    auto certPath = CertPath(certName);
    auto keyPath = CertPath(keyName);
    if (!certPath || !keyPath || *certPath == *keyPath)
        return false;
    CertInfo info = ParseCertInfo(certInfo);
    if (!IsValidCertInfo(info))
        return false;
    if (!EnsureDirectory(CertFolder()))
        return false;
    return info.type == 1 ? WriteCertRequest(*certPath, *keyPath, info)
                          : WriteSelfSignedCert(*certPath, *keyPath, info);
}

bool WritePkcs12File(const std::string& certName, const std::string& keyName, const std::string& outName,
                     const std::string& password) {
    auto certPath = CertPath(certName);
    auto keyPath = CertPath(keyName);
    auto outPath = CertPath(outName);
    if (password.empty() || !certPath || !keyPath || !outPath || *outPath == *certPath ||
        *outPath == *keyPath)
        return false;
    std::string certText = ReadNoFollow(*certPath), keyText = ReadNoFollow(*keyPath);
    BioPtr certBio = MemoryBio(certText);
    BioPtr keyBio = MemoryBio(keyText);
    if (!certBio || !keyBio)
        return false;
    CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
        return false;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(password.c_str(), nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0), PKCS12_free);
    if (!p12)
        return false;
    unsigned char* der = nullptr;
    int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0)
        return false;
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return WritePrivateFile(*outPath, bytes);
}
