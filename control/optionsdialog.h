// Sorvic's Options: the language of the texts and whether the server starts
// with the system.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/servicecontrol.h"

class QCheckBox;
#include "trayui/languagechoice.h"

class COptionsDlg : public QDialog {
    Q_OBJECT
  public:
    explicit COptionsDlg(IServiceControl& control, QWidget* parent = nullptr);

    // OK: the start type first, then Language and AutoRun in the key store.
    void accept() override;

  private:
    IServiceControl& m_control;
    std::unique_ptr<CLanguageChoice> m_languages;
    QCheckBox* m_autoRun;
    bool m_autoRunFlag;
};
