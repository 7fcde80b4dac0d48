#include "control/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/branding.h"
#include "common/registry.h"
#include "control/controlsettings.h"
#include "server/tray/languagechoice.h"
#include "server/tray/traytexts.h"

namespace {

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

COptionsDlg::COptionsDlg(IServiceControl& control, QWidget* parent)
    : QDialog(parent), m_control(control), m_autoRunFlag(ReadAutoRunFlag()) {
    std::string language = RefreshLanguageName();
    setWindowTitle(Q(ReadLanguageText("Options", "caption", "Options...")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* label = new QLabel(Q(ReadLanguageText("Options", "language", "Language:")), this);
    m_languages = std::make_unique<CLanguageChoice>(this, language);
    label->setBuddy(m_languages->Box());

    m_autoRun = new QCheckBox(Q(ReadLanguageText("Options", "autorun", "Autorun at system startup")), this);
    m_autoRun->setObjectName("autorun");
    m_autoRun->setChecked(m_autoRunFlag);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok =
        buttons->addButton(Q(ReadLanguageText("Options", "ok", "OK")), QDialogButtonBox::AcceptRole);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(Q(ReadLanguageText("Options", "cancel", "Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_languages->Box());
    layout->addWidget(m_autoRun);
    layout->addWidget(buttons);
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
