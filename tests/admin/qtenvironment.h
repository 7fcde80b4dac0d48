// One QApplication per GUI test program (start-up dominates), offscreen unless a display
// is asked for with ADMIN_TEST_DISPLAY=1, and private key stores. Several test files of one
// program may each register the environment: only the first makes the application.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "client/adminpeers.h"

namespace admintests {

class QtEnvironment : public adminpeers::PrivateKeyStores {
  public:
    void SetUp() override {
        if (QApplication::instance())
            return;
        PrivateKeyStores::SetUp();
        if (!std::getenv("ADMIN_TEST_DISPLAY"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("ZQ_LOCK_DIR", (Path() / "locks").c_str(), 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        m_app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

  private:
    int m_argc = 1;
    char m_name[8] = "admin";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// A machine without a desktop's opener: while it lives, no program (xdg-open or any other)
// is found on the PATH.
class NoDesktopOpener {
  public:
    NoDesktopOpener() : m_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", "/nonexistent-dorvex-test-path", 1);
    }
    ~NoDesktopOpener() { ::setenv("PATH", m_path.c_str(), 1); }

  private:
    std::string m_path;
};

} // namespace admintests
