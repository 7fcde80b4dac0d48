// The Options dialog: language of the texts and automatic start at login.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;

class COptionsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit COptionsDialog(QWidget* parent = nullptr);

    // OK: keeps the choices in the server's names, the registry and the
    // autostart entry.
    void accept() override;

  private:
    QComboBox* m_languages;
    QCheckBox* m_autoRun;
    // Language keys with their non-empty display names, in list order.
    std::vector<std::pair<std::string, std::string>> m_names;
};
