#pragma once

// The main window: menus, toolbar with the logo animation, the connection windows in the MDI
// area, the window switcher bar and the status bar. It is also what the request transport
// asks for the active connection and the busy look.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <thread>

#include "admin/client/adminsettings.h"
#include "admin/client/admintransport.h"
#include "admin/frame/childframe.h"

class CWindowSwitcherBar;
class QMdiArea;

class CMainFrame : public QMainWindow, public IAdminRequestHost, public IChildFrameOwner {
  public:
    CMainFrame(const std::filesystem::path& toolFolder, const AdminBranding& branding,
               const QString& language);
    ~CMainFrame() override;

    void OnConnect();
    void OnDisconnect();
    void OnLanguage(const QString& language);
    void OnSupport();
    void OnCheckVersion();
    void OnAbout();
    void AnimateLogo(bool run);
    // A second start asked this one to come forward.
    void ActivateFromOtherInstance();
    int Activations() const { return m_activations; }

    CChildFrame* ActiveChild() const;
    QList<CChildFrame*> Children() const;
    CWindowSwitcherBar* SwitcherBar() const { return m_switcher; }
    QMdiArea* MdiArea() const { return m_mdi; }
    QString Language() const { return m_language; }

    // IChildFrameOwner
    void OpenHelpContent() override;
    void ChildClosing(CChildFrame* child) override;
    bool DeferClose(CChildFrame* child) override;

    // IAdminRequestHost
    std::optional<AdminConnection> ActiveConnection() const override;
    void BeginRequest() override;
    void EndRequest() override;
    void ShowServerUnavailable() override;
    void RunBlocking(const std::function<void()>& work) override;
    void RunCancellable(const std::function<void()>& work, const std::function<void()>& cancel) override;
    bool AcceptChangedCertificate(const std::string& host, int port, const std::string& fingerprint) override;
    bool AsksAboutNewCertificates() const override { return true; }
    bool AcceptNewCertificate(const std::string& host, int port, const std::string& fingerprint) override;
    // Closes the window when the request in progress has ended (at once without one).
    void CloseWhenIdle(QWidget* window);
    // How long a request runs before the administrator is offered to cancel it.
    void SetCancelOfferDelay(int milliseconds) { m_cancelDelay = milliseconds; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildMenus();
    void UpdateMenus();
    void FinishVersionCheck(const std::string& answer);
    QString BrandingText(const char* key) const;

    std::filesystem::path m_toolFolder;
    AdminBranding m_branding;
    QString m_language;
    QMdiArea* m_mdi;
    CWindowSwitcherBar* m_switcher;
    QLabel* m_logo;
    QTimer m_logoTimer;
    int m_logoFrame = 0;
    int m_busy = 0;
    int m_cancelDelay = 700;
    QList<QPointer<QWidget>> m_closePending;
    QAction* m_disconnect = nullptr;
    QMenu* m_windowMenu = nullptr;
    QMenu* m_languageMenu = nullptr;
    std::thread m_versionCheck;
    int m_activations = 0;
};
