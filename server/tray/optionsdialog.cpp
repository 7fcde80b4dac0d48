#include "server/tray/optionsdialog.h"

#include <QCheckBox>

#include "common/branding.h"
#include "common/registry.h"
#include "server/foundation/serverstate.h"
#include "server/tray/autostart.h"
#include "server/tray/traylanguage.h"
#include "trayui/optionsform.h"
#include "trayui/traytexts.h"

COptionsDialog::COptionsDialog(QWidget* parent) : QDialog(parent) {
    UseServerLanguageName();
    OptionsForm form =
        BuildOptionsForm(*this, "Options", "Run automatically at login", GetServerNames().autoRunEnabled);
    m_languages = std::move(form.languages);
    m_autoRun = form.autoRun;
}

void COptionsDialog::accept() {
    // A name the current language file does not list leaves the language as it is.
    const std::string language = m_languages->ChosenKey(RefreshLanguageName());
    bool autoRun = m_autoRun->isChecked();
    UpdateServerNames([&](ServerNames& names) {
        names.languageName = language;
        names.autoRunEnabled = autoRun;
    });

    const std::string registryKey = ServerBranding().registerkey;
    WriteRegistryString(registryKey, "Language", language);
    WriteRegistryString(registryKey, "AutoRun", autoRun ? "1" : "0");
    if (autoRun)
        WriteAutoStartEntry(ServerExecutablePath());
    else
        RemoveAutoStartEntry();
    QDialog::accept();
}
