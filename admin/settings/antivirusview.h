#pragma once

// The anti-virus view, feature 16: the scanner (command line, library or resident watcher),
// its products, the attachment filter and whom to warn (125.13 / 125.14), and the virus test
// mail (125.16).

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <vector>

#include "admin/kit/kitsettingsview.h"

class CAttachFilterPage;
class CAntiVirusView;

struct AntiVirusEngineItem {
    QString name, exepath, commandline, found, notfound;
};
struct AntiVirusApiItem {
    QString name, dllpath;
};

class CAntiVirusEnginePage : public CKitSettingsPage {
  public:
    explicit CAntiVirusEnginePage(CAntiVirusView* view);
    void Load(CXmlDoc& reply) override;
    bool Check() override;
    void WriteBody(CAdminRequest& request) const override;
    // The product table (antivirusengine) and the engine's elements of antivirussetup.
    void WriteEngines(CAdminRequest& request) const;
    void WriteSetup(CAdminRequest& request) const;
    int Method() const { return m_method->checkedId(); }

  private:
    void UpdateControls();
    void SetMethod(int method);
    void ProductChosen();
    void ApiChosen();
    void CopyIntoProduct();
    void Browse();
    void SendTestMail();

    CAntiVirusView* m_owner;
    std::vector<AntiVirusEngineItem> m_engines;
    std::vector<AntiVirusApiItem> m_apis;
    QString m_apiPath;
    bool m_filling = false;
    QCheckBox *m_active, *m_extract;
    QLineEdit *m_wait, *m_maxSize, *m_exePath, *m_commandLine, *m_found, *m_notFound;
    QLabel* m_waitUnit;
    QButtonGroup* m_method;
    QComboBox *m_products, *m_apiProducts;
    QPushButton *m_browse, *m_test;
};

class CAntiVirusActionPage : public CKitSettingsPage {
  public:
    CAntiVirusActionPage();
    void Load(CXmlDoc& reply) override;
    void WriteBody(CAdminRequest& request) const override;

  private:
    QCheckBox *m_virusNotify, *m_filterNotify, *m_sender, *m_postmaster, *m_receiver;
    QRadioButton *m_remove, *m_discard;
};

class CAntiVirusView : public CKitSettingsView {
  public:
    explicit CAntiVirusView(IViewConnection* connection, QWidget* parent = nullptr);
    void Refresh() override;
    // Refused while the lists on the screen are not the server's (no successful load yet, or
    // the last load failed): saving then would replace them with empty ones.
    bool Apply() override;
    void SetLoaded() { m_loaded = true; }

  protected:
    void BuildSetRequest(CAdminRequest& request) const override;
    bool ReportSetReply(const KitReply& reply) override;

  private:
    CAntiVirusEnginePage* m_engine;
    CAttachFilterPage* m_filter;
    CAntiVirusActionPage* m_action;
    bool m_loaded = false;
};

void RegisterAntiVirusView();
