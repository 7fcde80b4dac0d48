// The About box: system name, version, company and logo.
#pragma once

#include <QDialog>

class CAboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};
