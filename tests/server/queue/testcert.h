// A self-signed certificate for localhost and 127.0.0.1 that this test
// process trusts (SSL_CERT_FILE), made once per test program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"

struct TestCertificate {
    std::string certFile;
    std::string keyFile;

    static const TestCertificate& Get() {
        static TestCertificate cert = Make();
        return cert;
    }

  private:
    static TestCertificate Make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-cert-XXXXXX").string();
        std::filesystem::path folder = ::mkdtemp(pattern.data());
        TestCertificate c{(folder / "cert.pem").string(), (folder / "key.pem").string()};
        pid_t pid =
            SpawnProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                          "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                          "-keyout", c.keyFile, "-out", c.certFile});
        WaitProgram(pid);
        ::setenv("SSL_CERT_FILE", c.certFile.c_str(), 1);
        return c;
    }
};
