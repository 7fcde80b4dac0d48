// The certificate store of the server: for an entry N, certs/N.key (the RSA
// key), certs/N.csr (a request) and certs/N.crt (a certificate), all PEM,
// under the program folder. Keys are made here, per installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What to create.
struct SslCertRequest {
    int personal = 0;        // 1: an entry named by its e-mail address
    int keyStrength = 0;     // 2: a 3072-bit key; anything else 2048 bits (never fewer)
    std::int64_t expiry = 0; // end of validity, seconds since 1970; 0 or past: ten years from now
    std::string country;     // exactly two characters
    std::string state;
    std::string locality;
    std::string organization;
    std::string organizationalUnit;
    std::string commonName;     // at most 64 characters
    std::string subjectAltName; // OpenSSL syntax ("DNS:host,email:a@b"); may be empty
    std::string email;          // at most 40 characters
};

// The request of the certificate a server makes for itself: the mail domain as
// common name (the host name while there is none) and both names as
// subjectAltName, so that clients that check names accept either.
SslCertRequest DefaultServerCertRequest(const std::string& mailDomain, const std::string& hostName);
// The SHA-256 digest in hexadecimal of the first certificate of the PEM text
// (a key beside it is passed over); "" when it holds none.
std::string PemCertificateFingerprint(const std::string& pem);

// One listed entry.
struct CertListItem {
    int inUse = 0; // the active server certificate
    int type = 0;  // 1 server certificate, 3 personal certificate, 0 server request, 2 personal request
    std::string name;
    std::string expire; // certificates only
    std::string subject;
    std::string issuer; // certificates only
};

class CSslCertManager {
  public:
    static constexpr std::int64_t DefaultValidity = 315360000; // ten years
    static constexpr int KeyBits = 2048;

    explicit CSslCertManager(std::filesystem::path folder, std::string activeName = {});

    const std::filesystem::path& Folder() const { return m_folder; }
    const std::string& ActiveName() const { return m_activeName; }

    // A name an entry may have: a plain file name short enough for its
    // three files.
    static bool IsValidEntryName(std::string_view name);
    // A name without "@" whose first six characters are "server" (any case).
    static bool IsServerEntry(std::string_view name);

    // With a name: true when it is valid and has neither certificate nor
    // request. Without: the first free of "server", "server1" ... "server100".
    bool FindFreeName(std::string& name) const;
    // Makes N.csr, and N.key when missing. Refuses an existing request.
    bool CreateRequest(const std::string& name, const SslCertRequest& request);
    // Makes N.crt self-signed, and N.key when missing. Refuses an existing certificate.
    bool CreateSelfSignedCert(const std::string& name, const SslCertRequest& request);
    // N.crt and N.key exist, read as PEM and the key (strong enough) belongs
    // to the certificate.
    bool CheckKeyPair(const std::string& name) const;
    // Whether the PEM certificate belongs to the PEM key (or to N.key when
    // keyPem is empty), an RSA key of at least KeyBits.
    bool MatchesKey(const std::string& name, const std::string& certPem,
                    const std::string& keyPem = {}) const;
    // When N.crt is a certificate the server made for itself (self-signed, a
    // subject of country and common name only) for another common name than
    // the request's, replaces it by one for the request, with the same key.
    // True when it was replaced.
    bool RenewDefaultCertificate(const std::string& name, const SslCertRequest& request);
    // Removes N.key, N.crt and N.csr; failures are ignored.
    void RemoveFiles(const std::string& name) const;

    // Certificates first, then requests, each in name order; an entry
    // without its key is left out.
    std::vector<CertListItem> ScanCertificates() const;
    bool ReadCertificateInfo(const std::string& name, std::string& issuer, std::string& subject,
                             std::string& expire) const;
    bool ReadRequestSubject(const std::string& name, std::string& subject) const;
    // The SHA-256 digest of the certificate in hexadecimal, as a TLS peer sees it; "" when
    // the entry has none.
    std::string CertificateFingerprint(const std::string& name) const;
    // An ASN.1 UTCTime (type 23) or GeneralizedTime (24) as
    // "YYYY-MM-DD hh:mm:ss" with " GMT" for a text ending in "Z".
    static bool FormatAsn1Time(int type, std::string_view text, std::string& out);

    // The file of an entry (extension "key", "crt" or "csr"); nullopt for an invalid name.
    std::optional<std::filesystem::path> EntryFile(const std::string& name, const char* extension) const;
    // Its content, read without following links; nullopt when missing.
    std::optional<std::string> ReadEntryFile(const std::string& name, const char* extension) const;
    // Creates the file (a key readable by the owner alone); false when it exists.
    bool WriteNewEntryFile(const std::string& name, const char* extension, const std::string& text) const;
    bool EntryFileExists(const std::string& name, const char* extension) const;

  private:
    // Creates N.<extension> from the request, signed by N.key (made when
    // missing); a failure removes only what it made.
    bool CreateEntry(const std::string& name, const SslCertRequest& request, bool selfSigned);

    std::filesystem::path m_folder;
    std::string m_activeName;
};
