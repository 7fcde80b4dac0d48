#include "control/optionsdialog.h"

#include <QCheckBox>

#include "common/branding.h"
#include "common/registry.h"
#include "control/controlsettings.h"
#include "trayui/optionsform.h"
#include "trayui/traytexts.h"

COptionsDlg::COptionsDlg(IServiceControl& control, QWidget* parent)
    : QDialog(parent), m_control(control), m_autoRunFlag(ReadAutoRunFlag()) {
    OptionsForm form = BuildOptionsForm(*this, "Options...", "Autorun at system startup", m_autoRunFlag);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_languages = std::move(form.languages);
    m_autoRun = form.autoRun;
}

void COptionsDlg::accept() {
    bool wanted = m_autoRun->isChecked();
    // A start type that could not be changed leaves the flag as it was.
    if (m_control.SetAutoStart(wanted))
        m_autoRunFlag = wanted;
    // Nothing chosen, or a name the list does not hold, keeps the language.
    const std::string language = m_languages->ChosenKey(RefreshLanguageName());
    const std::string& registryKey = ServerBranding().registerkey;
    WriteRegistryString(registryKey, "Language", language);
    WriteRegistryString(registryKey, "AutoRun", m_autoRunFlag ? "1" : "0");
    RefreshLanguageName();
    QDialog::accept();
}
