#include "trayui/aboutdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/branding.h"
#include "common/processsettings.h"
#include "common/strutil.h"
#include "trayui/trayicons.h"

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    RefreshLanguageName();
    const BrandingSettings& branding = ServerBranding();
    auto brand = [&](std::string text) {
        text = ReplaceAll(text, "%SYSTEMNAME%", branding.systemname);
        text = ReplaceAll(text, "%VERSION%", branding.version);
        return ReplaceAll(text, "%COMPANYNAME%", branding.companyname);
    };

    setWindowTitle(Text(brand(ReadLanguageText("About", "caption", "About %SYSTEMNAME%"))));

    auto* logo = new QLabel(this);
    logo->setObjectName("logo");
    QPixmap picture;
    if (!branding.logobmp.empty())
        picture.load(
            QString::fromStdString((GetProgramFolder() / ReplaceChar(branding.logobmp, '\\', '/')).string()));
    if (picture.isNull())
        picture = TrayIcon(TrayState::Running).pixmap(48, 48);
    logo->setPixmap(picture);

    auto* version =
        new QLabel(Text(brand(ReadLanguageText("About", "version", "%SYSTEMNAME% %VERSION%"))), this);
    version->setObjectName("version");
    auto* copyright =
        new QLabel(Text(brand(ReadLanguageText("About", "copyright",
                                               "Copyright (C) %COMPANYNAME%. All rights reserved."))),
                   this);
    copyright->setObjectName("copyright");
    auto* close = new QPushButton(Text(ReadLanguageText("About", "close", "Close")), this);
    close->setObjectName("close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(copyright);
    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addLayout(texts);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}
