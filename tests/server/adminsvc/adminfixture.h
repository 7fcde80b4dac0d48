// A program folder with two administrators and the admin log open, and
// helpers that build requests and read replies.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../common/tempfolder.h"
#include "common/digests.h"
#include "common/processsettings.h"
#include "common/xmldoc.h"
#include "server/adminsvc/adminconnection.h"
#include "server/adminsvc/adminprotocol.h"
#include "server/foundation/logging.h"

inline const std::string RootPassword = "s3cret<&>";

class AdminFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramFolder(m_folder.Path());
        SetLogFolder(m_folder.Path() / "logs");
        SetPrimaryDomain("main.com");
        std::filesystem::create_directories(m_folder.Path() / "logs");
        AdminLog.Open("admin.log");
        m_folder.Write("adminuser.cfg",
                       "<database>\r\n<adminuser>\r\n"
                       "<item><username>root</username><password>{md5}" +
                           Md5Hex(RootPassword) +
                           "</password><usertype>0</usertype><adminrange></adminrange></item>\r\n"
                           "<item><username>dadmin</username><password>{md5}" +
                           Md5Hex("dpass") +
                           "</password><usertype>1</usertype><adminrange>a.com;b.com</adminrange></item>\r\n"
                           "</adminuser>\r\n</database>\r\n");
    }
    void TearDown() override { AdminLog.Close(); }

    static std::string Request(const std::string& command, const std::string& key,
                               const std::vector<std::pair<std::string, std::string>>& fields = {}) {
        std::string text = "<protocol>\r\n<command>" + command + "</command>\r\n";
        if (!key.empty())
            text += "<cryptkey>" + key + "</cryptkey>\r\n";
        for (const auto& [name, value] : fields)
            text += "<" + name + ">" + CXmlDoc::EncodeEntities(value) + "</" + name + ">\r\n";
        return text + "</protocol>\r\n";
    }
    static std::string Send(const std::string& text, const std::string& address = "127.0.0.1") {
        return CAdminConnection::HandleRequest(text, address);
    }
    // The text of the reply's first element of that name ("" when none).
    static std::string Field(const std::string& reply, const std::string& name) {
        CXmlDoc doc;
        doc.SetDoc(reply);
        doc.FindElem("protocol");
        return doc.FindChildElem(name) ? doc.GetChildData() : std::string();
    }
    // The key of a successful login, "" otherwise.
    static std::string Login(const std::string& user, const std::string& password,
                             const std::string& address = "127.0.0.1") {
        std::string reply =
            Send(Request("100", "", {{"username", user}, {"password", password}, {"version", "4.50626"}}),
                 address);
        return Field(reply, "result") == "success" ? Field(reply, "cryptkey") : std::string();
    }
    std::string AdminLogText() const { return m_folder.Read("logs/admin.log"); }

    TempFolder m_folder;
};
