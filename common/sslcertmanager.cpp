#include "common/sslcertmanager.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "common/digests.h"
#include "common/folders.h"
#include "common/safepath.h"
#include "common/strutil.h"
#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using RequestPtr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

constexpr size_t MaxSubjectText = 1023;

// Reads the text in place: the text must outlive the BIO.
BioPtr MemoryBio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

KeyPtr ParseKey(const std::string& pem) {
    BioPtr bio = MemoryBio(pem);
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                  EVP_PKEY_free);
}

CertPtr ParseCert(const std::string& pem) {
    BioPtr bio = MemoryBio(pem);
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
}

RequestPtr ParseRequest(const std::string& pem) {
    BioPtr bio = MemoryBio(pem);
    return RequestPtr(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                      X509_REQ_free);
}

// Only RSA keys of at least the minimum size are used.
bool IsStrongKey(EVP_PKEY* key) {
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
           EVP_PKEY_get_bits(key) >= CSslCertManager::KeyBits;
}

std::string OneLine(X509_NAME* name) {
    if (!name)
        return {};
    char buffer[MaxSubjectText + 1] = "";
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return buffer;
}

bool AddSubjectEntry(X509_NAME* name, const char* field, const std::string& value, size_t maxLength) {
    if (value.empty())
        return true;
    if (value.size() > maxLength)
        return false;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
}

bool FillSubject(X509_NAME* name, const SslCertRequest& request) {
    if (request.country.size() != 2)
        return false;
    return AddSubjectEntry(name, "countryName", request.country, 2) &&
           AddSubjectEntry(name, "stateOrProvinceName", request.state, MaxSubjectText) &&
           AddSubjectEntry(name, "localityName", request.locality, MaxSubjectText) &&
           AddSubjectEntry(name, "organizationName", request.organization, MaxSubjectText) &&
           AddSubjectEntry(name, "organizationalUnitName", request.organizationalUnit, MaxSubjectText) &&
           AddSubjectEntry(name, "commonName", request.commonName, 64) &&
           AddSubjectEntry(name, "emailAddress", request.email, 40) && X509_NAME_entry_count(name) > 0;
}

// The alternative names: those asked for, and the host name of a server
// entry (or the address of a personal one) so that clients can check it.
std::string AltNames(const SslCertRequest& request) {
    std::string names = request.subjectAltName;
    std::string own;
    if (request.personal == 1 && !request.email.empty())
        own = "email:" + request.email;
    else if (request.personal != 1 && IsValidDomainName(request.commonName))
        own = "DNS:" + request.commonName;
    if (!own.empty() && ToLower(names).find(ToLower(own)) == std::string::npos)
        names = names.empty() ? own : own + "," + names;
    return names;
}

X509_EXTENSION* MakeAltNameExtension(X509* cert, const std::string& names) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    return X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
}

RequestPtr MakeRequest(EVP_PKEY* key, const SslCertRequest& request) {
    RequestPtr req(X509_REQ_new(), X509_REQ_free);
    if (!req || X509_REQ_set_version(req.get(), 0) != 1 ||
        !FillSubject(X509_REQ_get_subject_name(req.get()), request) ||
        X509_REQ_set_pubkey(req.get(), key) != 1)
        return RequestPtr(nullptr, X509_REQ_free);
    std::string names = AltNames(request);
    if (!names.empty()) {
        X509_EXTENSION* ext = MakeAltNameExtension(nullptr, names);
        STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
        bool ok = ext && list && sk_X509_EXTENSION_push(list, ext) > 0;
        if (!ok && ext)
            X509_EXTENSION_free(ext);
        ok = ok && X509_REQ_add_extensions(req.get(), list) == 1;
        sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
        if (!ok)
            return RequestPtr(nullptr, X509_REQ_free);
    }
    if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
        return RequestPtr(nullptr, X509_REQ_free);
    return req;
}

bool SetRandomSerial(X509* cert) {
    unsigned char serial[16];
    if (!RandomBytes(serial, sizeof serial))
        return false;
    serial[0] &= 0x7F; // positive
    serial[0] |= 0x01; // and never zero
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr;
}

CertPtr MakeSelfSigned(EVP_PKEY* key, const SslCertRequest& request) {
    CertPtr none(nullptr, X509_free);
    CertPtr cert(X509_new(), X509_free);
    X509_NAME* subject = X509_NAME_new();
    bool ok = cert && subject && FillSubject(subject, request) && X509_set_version(cert.get(), 2) == 1 &&
              SetRandomSerial(cert.get()) && X509_set_subject_name(cert.get(), subject) == 1 &&
              X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key) == 1;
    X509_NAME_free(subject);
    if (!ok)
        return none;
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    long validity =
        static_cast<long>(request.expiry > now ? request.expiry - now : CSslCertManager::DefaultValidity);
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity))
        return none;
    std::string names = AltNames(request);
    if (!names.empty()) {
        X509_EXTENSION* ext = MakeAltNameExtension(cert.get(), names);
        ok = ext && X509_add_ext(cert.get(), ext, -1) == 1;
        if (ext)
            X509_EXTENSION_free(ext);
        if (!ok)
            return none;
    }
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return none;
    return cert;
}

// A name a subjectAltName may carry as DNS: letters, digits, "-" and dots,
// labels of 1 to 63 characters.
bool IsDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253)
        return false;
    for (const std::string& label : SplitString(name, ".", false)) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
    }
    return true;
}

// The common name of a self-signed certificate whose subject holds only the
// country and the common name; nullopt for any other.
std::optional<std::string> DefaultCommonName(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!subject || X509_NAME_entry_count(subject) != 2 ||
        X509_NAME_get_index_by_NID(subject, NID_countryName, -1) < 0 ||
        X509_check_issued(cert, cert) != X509_V_OK)
        return std::nullopt;
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0)
        return std::nullopt;
    unsigned char* text = nullptr;
    int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length < 0)
        return std::nullopt;
    std::string name(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    OPENSSL_free(text);
    return name;
}

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view text) {
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

SslCertRequest DefaultServerCertRequest(const std::string& mailDomain, const std::string& hostName) {
    SslCertRequest request;
    request.country = "US";
    request.commonName = !mailDomain.empty() ? mailDomain : hostName;
    // Each name once: a host named like the start of the domain ("vm" and
    // "vm.localdomain") is a name of its own.
    if (IsDnsName(mailDomain))
        request.subjectAltName = "DNS:" + mailDomain;
    if (IsDnsName(hostName) && !(IsDnsName(mailDomain) && EqualsNoCase(hostName, mailDomain)))
        request.subjectAltName += (request.subjectAltName.empty() ? "DNS:" : ",DNS:") + hostName;
    return request;
}

CSslCertManager::CSslCertManager(fs::path folder, std::string activeName)
    : m_folder(std::move(folder)), m_activeName(std::move(activeName)) {}

bool CSslCertManager::IsValidEntryName(std::string_view name) {
    return name.size() <= 250 && IsPlainFileName(name);
}

bool CSslCertManager::IsServerEntry(std::string_view name) {
    return name.find('@') == std::string_view::npos && name.size() >= 6 &&
           ToLower(name.substr(0, 6)) == "server";
}

std::optional<fs::path> CSslCertManager::EntryFile(const std::string& name, const char* extension) const {
    if (!IsValidEntryName(name))
        return std::nullopt;
    return SafeJoin(m_folder, name + "." + extension);
}

bool CSslCertManager::EntryFileExists(const std::string& name, const char* extension) const {
    std::optional<fs::path> path = EntryFile(name, extension);
    std::error_code error;
    return path && fs::exists(fs::symlink_status(*path, error));
}

std::optional<std::string> CSslCertManager::ReadEntryFile(const std::string& name,
                                                          const char* extension) const {
    std::optional<fs::path> path = EntryFile(name, extension);
    if (!path)
        return std::nullopt;
    return ReadFileNoFollow(*path);
}

bool CSslCertManager::WriteNewEntryFile(const std::string& name, const char* extension,
                                        const std::string& text) const {
    std::optional<fs::path> path = EntryFile(name, extension);
    if (!path || !EnsureDirectory(m_folder))
        return false;
    std::error_code error;
    fs::permissions(m_folder, fs::perms::owner_all, error);
    // Only the key is secret.
    const mode_t mode = std::string_view(extension) == "key" ? 0600 : 0644;
    CFileDescriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.Get() < 0)
        return false;
    bool ok = ::fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), text) && ::fsync(file.Get()) == 0;
    ok = file.Close() && ok;
    if (!ok)
        ::unlink(path->c_str());
    return ok;
}

bool CSslCertManager::FindFreeName(std::string& name) const {
    auto free = [this](const std::string& candidate) {
        return IsValidEntryName(candidate) && !EntryFileExists(candidate, "crt") &&
               !EntryFileExists(candidate, "csr");
    };
    if (!name.empty())
        return free(name);
    for (int number = 0; number <= 100; ++number) {
        std::string candidate = number == 0 ? "server" : "server" + std::to_string(number);
        if (free(candidate)) {
            name = candidate;
            return true;
        }
    }
    return false;
}

bool CSslCertManager::CreateEntry(const std::string& name, const SslCertRequest& request, bool selfSigned) {
    const char* extension = selfSigned ? "crt" : "csr";
    if (!IsValidEntryName(name) || EntryFileExists(name, extension))
        return false;
    // An existing key is used as it is and never removed.
    bool keyCreated = false;
    KeyPtr key(nullptr, EVP_PKEY_free);
    if (std::optional<std::string> pem = ReadEntryFile(name, "key")) {
        key = ParseKey(*pem);
    } else if (!EntryFileExists(name, "key")) {
        key.reset(EVP_RSA_gen(request.keyStrength == 2 ? 3072 : KeyBits));
        BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!key || !bio ||
            PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
            !WriteNewEntryFile(name, "key", BioText(bio.get())))
            return false;
        keyCreated = true;
    }
    bool ok = IsStrongKey(key.get());
    std::string text;
    if (ok) {
        BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
        if (selfSigned) {
            CertPtr cert = MakeSelfSigned(key.get(), request);
            ok = bio && cert && PEM_write_bio_X509(bio.get(), cert.get()) == 1;
        } else {
            RequestPtr req = MakeRequest(key.get(), request);
            ok = bio && req && PEM_write_bio_X509_REQ(bio.get(), req.get()) == 1;
        }
        text = ok ? BioText(bio.get()) : "";
    }
    ok = ok && WriteNewEntryFile(name, extension, text);
    if (!ok && keyCreated)
        if (std::optional<fs::path> path = EntryFile(name, "key"))
            ::unlink(path->c_str());
    return ok;
}

bool CSslCertManager::CreateRequest(const std::string& name, const SslCertRequest& request) {
    return CreateEntry(name, request, false);
}

bool CSslCertManager::CreateSelfSignedCert(const std::string& name, const SslCertRequest& request) {
    return CreateEntry(name, request, true);
}

bool CSslCertManager::MatchesKey(const std::string& name, const std::string& certPem,
                                 const std::string& keyPem) const {
    std::optional<std::string> keyText = keyPem.empty() ? ReadEntryFile(name, "key") : keyPem;
    if (!keyText)
        return false;
    CertPtr cert = ParseCert(certPem);
    KeyPtr key = ParseKey(*keyText);
    return cert && IsStrongKey(key.get()) && X509_check_private_key(cert.get(), key.get()) == 1;
}

bool CSslCertManager::CheckKeyPair(const std::string& name) const {
    std::optional<std::string> cert = ReadEntryFile(name, "crt");
    return cert && MatchesKey(name, *cert);
}

bool CSslCertManager::RenewDefaultCertificate(const std::string& name, const SslCertRequest& request) {
    std::optional<std::string> pem = ReadEntryFile(name, "crt");
    CertPtr cert = pem ? ParseCert(*pem) : CertPtr(nullptr, X509_free);
    if (!cert || !MatchesKey(name, *pem))
        return false;
    std::optional<std::string> commonName = DefaultCommonName(cert.get());
    if (!commonName || ToLower(*commonName) == ToLower(request.commonName))
        return false;
    // The old certificate stays as .bak until the new one is written.
    std::optional<fs::path> path = EntryFile(name, "crt");
    const fs::path kept = path->string() + ".bak";
    if (::rename(path->c_str(), kept.c_str()) != 0)
        return false;
    if (CreateSelfSignedCert(name, request)) {
        ::unlink(kept.c_str());
        return true;
    }
    ::rename(kept.c_str(), path->c_str());
    return false;
}

void CSslCertManager::RemoveFiles(const std::string& name) const {
    for (const char* extension : {"key", "crt", "csr"})
        if (std::optional<fs::path> path = EntryFile(name, extension))
            ::unlink(path->c_str());
}

bool CSslCertManager::FormatAsn1Time(int type, std::string_view text, std::string& out) {
    int year, month, day, hour, minute, second = 0;
    std::string_view rest;
    if (type == V_ASN1_UTCTIME) {
        if (text.size() < 10 || !IsDigits(text.substr(0, 10)))
            return false;
        year = Number(text.substr(0, 2));
        year += year < 50 ? 2000 : 1900;
        month = Number(text.substr(2, 2));
        day = Number(text.substr(4, 2));
        hour = Number(text.substr(6, 2));
        minute = Number(text.substr(8, 2));
        rest = text.substr(10);
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        if (text.size() < 12 || !IsDigits(text.substr(0, 12)))
            return false;
        year = Number(text.substr(0, 4));
        month = Number(text.substr(4, 2));
        day = Number(text.substr(6, 2));
        hour = Number(text.substr(8, 2));
        minute = Number(text.substr(10, 2));
        rest = text.substr(12);
    } else {
        return false;
    }
    if (month < 1 || month > 12)
        return false;
    if (rest.size() >= 2 && IsDigits(rest.substr(0, 2)))
        second = Number(rest.substr(0, 2));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d%s", year, month, day, hour, minute,
                  second, text.ends_with('Z') ? " GMT" : "");
    out = buffer;
    return true;
}

bool CSslCertManager::ReadCertificateInfo(const std::string& name, std::string& issuer, std::string& subject,
                                          std::string& expire) const {
    std::optional<std::string> pem = ReadEntryFile(name, "crt");
    CertPtr cert = pem ? ParseCert(*pem) : CertPtr(nullptr, X509_free);
    if (!cert)
        return false;
    std::string subjectText = OneLine(X509_get_subject_name(cert.get()));
    std::string issuerText = OneLine(X509_get_issuer_name(cert.get()));
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    std::string expireText;
    if (subjectText.empty() || issuerText.empty() || !notAfter ||
        !FormatAsn1Time(ASN1_STRING_type(notAfter),
                        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter)),
                                         static_cast<size_t>(ASN1_STRING_length(notAfter))),
                        expireText))
        return false;
    issuer = issuerText;
    subject = subjectText;
    expire = expireText;
    return true;
}

std::string PemCertificateFingerprint(const std::string& pem) {
    CertPtr cert = ParseCert(pem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1)
        return {};
    return ToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string CSslCertManager::CertificateFingerprint(const std::string& name) const {
    std::optional<std::string> pem = ReadEntryFile(name, "crt");
    return pem ? PemCertificateFingerprint(*pem) : std::string();
}

bool CSslCertManager::ReadRequestSubject(const std::string& name, std::string& subject) const {
    std::optional<std::string> pem = ReadEntryFile(name, "csr");
    RequestPtr req = pem ? ParseRequest(*pem) : RequestPtr(nullptr, X509_REQ_free);
    if (!req)
        return false;
    std::string text = OneLine(X509_REQ_get_subject_name(req.get()));
    if (text.empty())
        return false;
    subject = text;
    return true;
}

std::vector<CertListItem> CSslCertManager::ScanCertificates() const {
    auto namesWith = [this](const std::string& extension) {
        std::vector<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, error)) {
            std::string file = entry.path().filename().string();
            std::error_code status;
            if (file.starts_with(".") || !fs::is_regular_file(entry.symlink_status(status)) ||
                !ToLower(file).ends_with("." + extension))
                continue;
            std::string name = file.substr(0, file.size() - extension.size() - 1);
            if (IsValidEntryName(name) && EntryFileExists(name, "key"))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<CertListItem> items;
    auto listed = [&items](const std::string& name) {
        return std::any_of(items.begin(), items.end(),
                           [&](const CertListItem& item) { return ToLower(item.name) == ToLower(name); });
    };
    for (const std::string& name : namesWith("crt")) {
        CertListItem item;
        item.name = name;
        item.type = IsServerEntry(name) ? 1 : 3;
        item.inUse = ToLower(name) == ToLower(m_activeName) ? 1 : 0;
        if (!listed(name) && ReadCertificateInfo(name, item.issuer, item.subject, item.expire))
            items.push_back(item);
    }
    for (const std::string& name : namesWith("csr")) {
        CertListItem item;
        item.name = name;
        item.type = IsServerEntry(name) ? 0 : 2;
        if (!listed(name) && ReadRequestSubject(name, item.subject))
            items.push_back(item);
    }
    return items;
}
