#pragma once

// The certificates view, feature 15: the keys, certificates and requests of the server's
// certificate folder (128.15), made, viewed, imported, exported, removed and activated
// through the commands of module 128.

#include <QAction>
#include <QMenu>

#include <map>
#include <vector>

#include "admin/kit/kitlistview.h"
#include "admin/settings/replytree.h"

struct SslCertItem {
    unsigned active = 0;
    int type = 0; // 0 server request, 1 server certificate, 2 e-mail request, 3 e-mail certificate
    QString name, expire, subject, issuer;
};

// The common name of a one-line distinguished name ("/C=US/CN=host" gives "host").
QString CertCommonName(const QString& dn);

class CSSLCertView : public CKitListView {
  public:
    enum State { NothingSelected, ActiveServer, InactiveServer, Personal, Request, Several };
    // The menu commands by item id.
    enum Command {
        NewCertificate = 32800,
        NewRequest = 32801,
        ViewDetails = 32802,
        ViewCertificate = 32803,
        ViewRequest = 32804,
        ImportNew = 32805,
        ImportSigned = 32806,
        ExportCertificate = 32807,
        ExportRequest = 32808,
        ExportKey = 32809,
    };

    explicit CSSLCertView(IViewConnection* connection, QWidget* parent = nullptr);
    void UpdateButtons() override;
    // Runs a menu command when its item is enabled in the present state.
    bool RunCommand(int command);
    bool IsCommandEnabled(int command) const;
    // The pop-up under one of the four menu buttons (New, View, Import, Export).
    QMenu* PopUp(int buttonId) const;
    const std::vector<SslCertItem>& Items() const { return m_items; }

    void OnNewEntry(bool request);
    void OnViewDetails();
    void OnViewFile(bool certificate);
    void OnImportNewCertificate();
    void OnImportSignedCertificate();
    void OnExport(int exportType);
    void OnRemove();
    void OnActivate();

  protected:
    void Load() override;
    void OnModify() override { OnViewDetails(); }

  private:
    void SetState(State state);
    QString SelectedName() const;
    const SslCertItem* FindItem(const QString& name) const;
    // The common reply handling; true when the success step runs, with the reply's children.
    bool Send(const CAdminRequest& request, ReplyNode* reply = nullptr);
    std::vector<SslCertItem> m_items;
    std::map<int, QAction*> m_actions;
    std::map<int, QMenu*> m_menus;
};

void RegisterSslCertView();
