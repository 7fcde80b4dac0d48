// The Options dialog: language of the texts and automatic start at login.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
#include "trayui/languagechoice.h"

class COptionsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit COptionsDialog(QWidget* parent = nullptr);

    // OK: keeps the choices in the server's names, the registry and the
    // autostart entry.
    void accept() override;

  private:
    std::unique_ptr<CLanguageChoice> m_languages;
    QCheckBox* m_autoRun;
};
