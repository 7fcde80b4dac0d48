// The admin views against a real server of the test suite's own: the view connection and the
// recorders of message boxes and modal dialogs beside the logged-in request host.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include <string>

#include "admin/kit/kittest.h"
#include "client/adminpeers.h"

namespace admintests {

class LiveViewTest : public adminpeers::LiveServerTest {
  protected:
    // Logged in, with the view connection of an administrator of that type and range whose
    // main domain is the server's "main.test".
    void LogIn(const std::string& user, const std::string& password, int type, const QStringList& range) {
        ASSERT_NO_FATAL_FAILURE(MustConnect(user, password));
        connection.mainDomain = "main.test";
        connection.userType = type;
        connection.adminRange = range;
    }

    CFakeConnection connection;
    CMessageRecorder messages;
    CModalScript script;
};

} // namespace admintests
