// The language list of the Options dialogs: the languages the current
// language file names, with the current one selected.
#pragma once

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QWidget;

class CLanguageChoice {
  public:
    // Builds the list (object name "language") for the language key current.
    CLanguageChoice(QWidget* parent, const std::string& current);

    QComboBox* Box() const { return m_box; }
    // The key of the chosen language; current when nothing is chosen or the
    // name is not one of the list's.
    std::string ChosenKey(const std::string& current) const;

  private:
    QComboBox* m_box;
    // Language keys with their non-empty display names, in list order.
    std::vector<std::pair<std::string, std::string>> m_names;
};
