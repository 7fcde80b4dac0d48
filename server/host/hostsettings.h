// Loading the server's settings at start: folders, names, the copies of the
// system.cfg sections and the server certificate.
#pragma once

#include <filesystem>

// Refreshes the section copies and the folder and name settings from the stores.
void ReloadServerSettings();

// The certificate and key the TLS listeners use; makes a self-signed default
// the first time no certificate is chosen.
bool GetServerCertificateFiles(std::filesystem::path& certificate, std::filesystem::path& key);

// Makes the certificate now chosen in system.cfg the one of every running TLS
// listener and of STARTTLS; false when a listener could not take it (that
// listener keeps its old one).
bool ApplyServerCertificate();
