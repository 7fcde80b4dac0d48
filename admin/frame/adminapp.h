#pragma once

// Start-up of the administration tool: its folder, branding, key store key and language; one
// instance per machine (a second start brings the first forward); the main frame and the
// splash.

#include <QString>

#include <filesystem>
#include <memory>

#include "admin/client/adminsettings.h"

class CMainFrame;
class CNamedMutex;
class CWindowClassClaim;
class QSocketNotifier;
class QTranslator;

inline constexpr const char* kAdminInstanceMutex = "{2A00E764-B7B6-45dc-BD09-271648EC665F}";
inline constexpr const char* kAdminWindowClass = "ZanthQuorvelAdminClass";

class CMailAdminApp {
  public:
    CMailAdminApp();
    ~CMailAdminApp();
    // False: end the process (another instance runs, or start-up failed). restart: started by
    // the language change, so the ending instance's lock is waited for.
    bool InitInstance(const std::filesystem::path& toolFolder, bool restart);

    CMainFrame* MainFrame() const { return m_frame.get(); }
    const AdminBranding& Branding() const { return m_branding; }

  private:
    void ListenForActivation();

    std::filesystem::path m_toolFolder;
    AdminBranding m_branding;
    QString m_language;
    std::unique_ptr<CNamedMutex> m_instance;
    std::unique_ptr<CWindowClassClaim> m_windowClass;
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<QSocketNotifier> m_activation;
    std::unique_ptr<CMainFrame> m_frame;
};

// The language name for a stored "Language" value: "chinese_gb" or "chinese_big5" when its
// translation loads from the tool's "language" folder, else "english" (exact comparison).
QString ChooseLanguage(const std::filesystem::path& toolFolder, const std::string& stored,
                       QTranslator* translator);
