#include "trayui/optionsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "trayui/traytexts.h"

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

OptionsForm BuildOptionsForm(QDialog& dialog, const char* captionDefault, const char* autoRunDefault,
                             bool autoRunChecked) {
    std::string language = RefreshLanguageName();
    dialog.setWindowTitle(Text(ReadLanguageText("Options", "caption", captionDefault)));

    OptionsForm form;
    auto* label = new QLabel(Text(ReadLanguageText("Options", "language", "Language:")), &dialog);
    form.languages = std::make_unique<CLanguageChoice>(&dialog, language);
    label->setBuddy(form.languages->Box());

    form.autoRun = new QCheckBox(Text(ReadLanguageText("Options", "autorun", autoRunDefault)), &dialog);
    form.autoRun->setObjectName("autorun");
    form.autoRun->setChecked(autoRunChecked);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok =
        buttons->addButton(Text(ReadLanguageText("Options", "ok", "OK")), QDialogButtonBox::AcceptRole);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(Text(ReadLanguageText("Options", "cancel", "Cancel")),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName("cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(form.languages->Box());
    layout->addWidget(form.autoRun);
    layout->addWidget(buttons);
    return form;
}
