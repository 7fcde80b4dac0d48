#include "trayui/traymenu.h"

#include <QAction>
#include <QMenu>

CTrayMenu::CTrayMenu(QMenu& menu, QObject* context, const TrayMenuActions& actions) {
    m_options = menu.addAction(QString(), context, actions.options);
    m_administration = menu.addAction(QString(), context, actions.administration);
    menu.addSeparator();
    m_startStop = menu.addAction(QString(), context, actions.startStop);
    m_startStop->setCheckable(true);
    menu.addSeparator();
    m_about = menu.addAction(QString(), context, actions.about);
    menu.addSeparator();
    m_exit = menu.addAction(QString(), context, actions.exit);
}

void CTrayMenu::Refresh(bool running) {
    LoadTrayMenuTexts(m_texts);
    m_options->setText(QString::fromStdString(m_texts.options));
    m_administration->setText(QString::fromStdString(m_texts.administration));
    m_startStop->setText(QString::fromStdString(running ? m_texts.stopdorvex : m_texts.startdorvex));
    m_startStop->setChecked(running);
    m_about->setText(QString::fromStdString(m_texts.aboutsystem));
    m_exit->setText(QString::fromStdString(m_texts.exitsystem));
}
