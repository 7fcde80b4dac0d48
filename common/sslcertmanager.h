// The certificate store of the server: certs/<name>.crt and certs/<name>.key
// (PEM) under the program folder. Keys are made here, per installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct SslCertRequest {
    int keySize = 0;         // 0 or 1: 2048 bits, 2: 3072, 3: 4096
    std::int64_t expiry = 0; // seconds of validity; 0 = ten years
    std::string country;
    std::string state;
    std::string locality;
    std::string organization;
    std::string organizationalUnit;
    std::string commonName;
    std::string email;
    std::string subjectAltName;
};

class CSslCertManager {
  public:
    explicit CSslCertManager(std::filesystem::path folder);

    const std::filesystem::path& Folder() const { return m_folder; }
    // False for an unsafe name or when <name>.crt exists already.
    bool CreateSelfSignedCert(const std::string& name, const SslCertRequest& request);
    // Both files exist, read as PEM and the key belongs to the certificate.
    bool CheckKeyPair(const std::string& name) const;

  private:
    std::filesystem::path m_folder;
};
