// One QApplication for a whole Qt test program, on the offscreen platform,
// and pictures of its windows for people to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <memory>

class QtTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        m_app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

  private:
    int m_argc = 1;
    char m_name[8] = "qttest";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// Saves a picture of the window when DORVEX_SCREENSHOT_DIR names a folder.
inline void SaveScreenshot(QWidget& window, const char* name) {
    const char* folder = std::getenv("DORVEX_SCREENSHOT_DIR");
    if (folder && *folder)
        window.grab().save(QString(folder) + "/" + name + ".png");
}
