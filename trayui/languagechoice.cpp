#include "trayui/languagechoice.h"

#include <QComboBox>

#include "trayui/traytexts.h"

CLanguageChoice::CLanguageChoice(QWidget* parent, const std::string& current) : m_box(new QComboBox(parent)) {
    m_box->setObjectName("language");
    for (const char* key : {"english", "chinese_gb", "chinese_big5"}) {
        std::string name = ReadLanguageText("Options", key, "");
        if (name.empty())
            continue;
        m_names.emplace_back(key, name);
        m_box->addItem(QString::fromStdString(name));
        if (current == key)
            m_box->setCurrentIndex(m_box->count() - 1);
    }
}

std::string CLanguageChoice::ChosenKey(const std::string& current) const {
    const std::string chosen = m_box->currentText().toStdString();
    for (const auto& [key, name] : m_names)
        if (name == chosen)
            return key;
    return current;
}
