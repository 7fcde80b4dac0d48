// The form the Options dialogs of the tray and of the controller share: the
// language list, the autorun box and OK/Cancel, in the current language.
#pragma once

#include <memory>

#include "trayui/languagechoice.h"

class QCheckBox;
class QDialog;

struct OptionsForm {
    std::unique_ptr<CLanguageChoice> languages;
    QCheckBox* autoRun;
};

// Fills dialog; the caption and the autorun text fall back to the caller's
// own built-in texts when the language file has none.
OptionsForm BuildOptionsForm(QDialog& dialog, const char* captionDefault, const char* autoRunDefault,
                             bool autoRunChecked);
