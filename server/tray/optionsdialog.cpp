#include "server/tray/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/branding.h"
#include "common/registry.h"
#include "server/foundation/serverstate.h"
#include "server/tray/autostart.h"
#include "server/tray/languagechoice.h"
#include "server/tray/traytexts.h"

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

COptionsDialog::COptionsDialog(QWidget* parent) : QDialog(parent) {
    std::string language = RefreshLanguageName();
    setWindowTitle(Text(ReadLanguageText("Options", "caption", "Options")));

    auto* label = new QLabel(Text(ReadLanguageText("Options", "language", "Language:")), this);
    m_languages = std::make_unique<CLanguageChoice>(this, language);
    label->setBuddy(m_languages->Box());

    m_autoRun =
        new QCheckBox(Text(ReadLanguageText("Options", "autorun", "Run automatically at login")), this);
    m_autoRun->setObjectName("autorun");
    m_autoRun->setChecked(GetServerNames().autoRunEnabled);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok =
        buttons->addButton(Text(ReadLanguageText("Options", "ok", "OK")), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(Text(ReadLanguageText("Options", "cancel", "Cancel")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_languages->Box());
    layout->addWidget(m_autoRun);
    layout->addWidget(buttons);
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
