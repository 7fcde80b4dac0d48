// The certificates view against the real server: a key and self-signed certificate made
// through the dialog (2048 bits), listed, and activated.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "../liveviewtest.h"
#include "../qtenvironment.h"
#include "admin/kit/kitstrings.h"
#include "admin/kit/kittest.h"
#include "admin/settings/certview.h"
#include "admin/settings/settingsviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

// Bits of the certificate's key and its signature algorithm, or {0, 0}.
std::pair<int, int> CertificateStrength(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    if (!cert)
        return {0, 0};
    std::pair<int, int> strength{EVP_PKEY_get_bits(X509_get0_pubkey(cert)), X509_get_signature_nid(cert)};
    X509_free(cert);
    return strength;
}

class CertLiveTest : public admintests::LiveViewTest {
  protected:
    static void SetUpTestSuite() {
        RegisterSettingsViews();
        server = new adminpeers::DorvexServer;
    }
    void SetUp() override {
        LiveViewTest::SetUp();
        LogIn("root", adminpeers::DorvexServer::kRootPassword, 0, {});
    }
};

TEST_F(CertLiveTest, ACertificateMadeThroughTheDialogIsListedAndActivated) {
    CSSLCertView view(&connection);
    view.Refresh();
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    const int before = view.List()->RowCount();

    script.Then([](CKitDialog& dialog) {
        KitSelectText(&dialog, 1336, "Germany(DE)");
        KitType(&dialog, 1339, "Example & Co");
        KitType(&dialog, 1341, "mail.example.test");
        return PressButton(dialog, 1);
    });
    view.RunCommand(CSSLCertView::NewCertificate);
    ASSERT_TRUE(messages.boxes.empty()) << messages.Last().toStdString();
    ASSERT_EQ(before + 1, view.List()->RowCount());
    QString name;
    for (const SslCertItem& item : view.Items())
        if (item.subject.contains("CN=mail.example.test"))
            name = item.name;
    ASSERT_FALSE(name.isEmpty());
    const int row = view.List()->FindRow(name);
    const QStringList cells = view.List()->Rows()[row];
    EXPECT_EQ("Server CA", cells[1]);
    EXPECT_EQ("mail.example.test", cells[3]);
    EXPECT_EQ("Inactive", cells[5]);
    const auto [bits, signature] =
        CertificateStrength(server->Folder() / "certs" / (name.toStdString() + ".crt"));
    EXPECT_EQ(2048, bits);
    EXPECT_EQ(NID_sha256WithRSAEncryption, signature);
    view.resize(820, 300);
    KitScreenshot(&view, "cert_list_live");

    // The admin service itself takes up the new certificate for its next connection, and the
    // tool trusts what it has just activated: the refresh asks nothing.
    host.acceptChanged = false;
    view.show();
    KitClickRow(view.List(), row);
    view.OnActivate();
    EXPECT_EQ((QStringList{"The new certificate is active: the mail server's secure services present it from "
                           "their next connection on, no restart needed."}),
              messages.Texts());
    const int activated = view.List()->FindRow(name);
    ASSERT_GE(activated, 0);
    EXPECT_EQ("Active", view.List()->Rows()[activated][5]);
    EXPECT_NE(std::string::npos, server->Read("system.cfg").find(name.toStdString()))
        << server->Read("system.cfg");
}

} // namespace
