#include "common/sslcertmanager.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/configfile.h"
#include "common/digests.h"
#include "common/folders.h"
#include "common/safepath.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

int KeyBits(int selector) {
    switch (selector) {
    case 2:
        return 3072;
    case 3:
        return 4096;
    default:
        return 2048; // never less than 2048 bits
    }
}

bool AddName(X509_NAME* name, const char* field, const std::string& value) {
    if (value.empty())
        return true;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
}

std::string ToPem(int (*write)(BIO*, void*), void* object) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get(), object) != 1)
        return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

int WriteKey(BIO* bio, void* key) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}
// Writes a file that only this user may read, from its first byte on.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

int WriteCert(BIO* bio, void* cert) {
    return PEM_write_bio_X509(bio, static_cast<X509*>(cert));
}

} // namespace

CSslCertManager::CSslCertManager(std::filesystem::path folder) : m_folder(std::move(folder)) {}

bool CSslCertManager::CreateSelfSignedCert(const std::string& name, const SslCertRequest& request) {
    auto certPath = SafeJoin(m_folder, name + ".crt");
    auto keyPath = SafeJoin(m_folder, name + ".key");
    if (!IsSafeName(name) || !certPath || !keyPath || std::filesystem::exists(*certPath))
        return false;
    EnsureDirectory(m_folder);

    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(KeyBits(request.keySize))), EVP_PKEY_free);
    CertPtr cert(X509_new(), X509_free);
    if (!key || !cert)
        return false;
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (!RandomBytes(serial, sizeof serial))
        return false;
    ASN1_INTEGER* number = X509_get_serialNumber(cert.get());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    BN_clear_bit(bn.get(), 127); // positive
    BN_to_ASN1_INTEGER(bn.get(), number);
    long validity = request.expiry > 0 ? static_cast<long>(request.expiry) : 315360000L;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    if (!AddName(subject, "C", request.country) || !AddName(subject, "ST", request.state) ||
        !AddName(subject, "L", request.locality) || !AddName(subject, "O", request.organization) ||
        !AddName(subject, "OU", request.organizationalUnit) || !AddName(subject, "CN", request.commonName) ||
        !AddName(subject, "emailAddress", request.email))
        return false;
    X509_set_issuer_name(cert.get(), subject);
    if (!request.subjectAltName.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, request.subjectAltName.c_str());
        if (!ext)
            return false;
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return false;

    std::string keyPem = ToPem(WriteKey, key.get());
    std::string certPem = ToPem(WriteCert, cert.get());
    if (keyPem.empty() || certPem.empty())
        return false;
    // The key first, readable by the server alone; the certificate last, as
    // its presence marks the pair complete.
    if (!WritePrivateFile(*keyPath, keyPem))
        return false;
    return WriteFileText(*certPath, certPem, false);
}

bool CSslCertManager::CheckKeyPair(const std::string& name) const {
    auto certPath = SafeJoin(m_folder, name + ".crt");
    auto keyPath = SafeJoin(m_folder, name + ".key");
    if (!certPath || !keyPath)
        return false;
    FilePtr certFile(std::fopen(certPath->c_str(), "rb"));
    FilePtr keyFile(std::fopen(keyPath->c_str(), "rb"));
    if (!certFile || !keyFile)
        return false;
    CertPtr cert(PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr), X509_free);
    KeyPtr key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}
