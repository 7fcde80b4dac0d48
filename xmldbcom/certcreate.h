#pragma once
// Keys with a self-signed certificate or a certificate request, and PKCS#12
// export, for scripts. Files are bare names in the program folder's "certs"
// folder; keys and PKCS#12 files are readable by their owner only.

#include <cstdint>
#include <string>

struct CertInfo {
    int type = 0;    // 1: a certificate request; other: a self-signed certificate
    int encrypt = 0; // key size selector; keys are never below 2048 bits
    std::int64_t expire = 0;
    std::string country, state, city, org, unit, cn, email;
};

// Reads the certinfo document: children of "certinfo", or of the first
// element when there is none.
CertInfo ParseCertInfo(const std::string& markup);
// Country of 2 characters, cn of 1 to 64, email of 1 to 40, nothing of 1024 or more.
bool IsValidCertInfo(const CertInfo& info);

// Writes the key and the certificate (or request); nothing is written when
// the names or the description are not valid or the key cannot be made.
bool CreateCertFromInfo(const std::string& certName, const std::string& keyName, const std::string& certInfo);
// A PKCS#12 file of the certificate and its key under a password (required).
bool WritePkcs12File(const std::string& certName, const std::string& keyName, const std::string& outName,
                     const std::string& password);
