// A program folder and a key store of their own for each test of the script
// modules, with ProgPath pointing at the folder and an administrator "admin"
// (password "secret") in adminuser.cfg.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/charconv.h"
#include "common/dispatch/dispatchobject.h"
#include "common/processsettings.h"
#include "platform/registry.h"
#include "tests/common/tempfolder.h"

inline constexpr const char* Md5Secret = "{md5}5ebe2294ecd0e0f08eab7690d2a6ee69"; // "secret"

class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("ZQ_ETC", m_etc.Path().c_str(), 1);
        ASSERT_TRUE(platform::CreateRegistryKey(platform::RegistryHive::LocalMachine, ServerKey));
        ASSERT_TRUE(platform::SetRegistryValue(platform::RegistryHive::LocalMachine, ServerKey, "ProgPath",
                                               m_prog.Path().string()));
        std::filesystem::create_directories(m_prog.Path() / "logs");
        SetPrimaryDomain("");
        Write("domain.cfg",
              "<database>\r\n<domain>\r\n</domain>\r\n<domainalias>\r\n</domainalias>\r\n</database>\r\n");
        Write("userauth.cfg",
              "<database>\r\n<user>\r\n</user>\r\n<useralias>\r\n</useralias>\r\n</database>\r\n");
        Write("mailgroup.cfg", "<database>\r\n<group>\r\n</group>\r\n</database>\r\n");
        WriteAdmins({{"admin", 0, ""}});
    }

    struct Admin {
        std::string name;
        int type;
        std::string range;
    };
    void WriteAdmins(std::initializer_list<Admin> admins) {
        std::string items;
        for (const auto& a : admins)
            items += "<item>\r\n<username>" + a.name + "</username>\r\n<password>" + Md5Secret +
                     "</password>\r\n<description></description>\r\n<usertype>" + std::to_string(a.type) +
                     "</usertype>\r\n<adminrange>" + a.range + "</adminrange>\r\n</item>\r\n";
        Write("adminuser.cfg", "<database>\r\n<adminuser>\r\n" + items + "</adminuser>\r\n</database>\r\n");
    }

    void Write(const std::string& name, const std::string& text) { m_prog.Write(name, text); }
    std::string Read(const std::string& name) { return m_prog.Read(name); }
    const std::filesystem::path& Prog() const { return m_prog.Path(); }

    // Calls by name with arguments given as UTF-8 texts or numbers; fails the
    // test when the dispatch itself fails.
    template <class... A> CVariant Call(CDispatchObject& object, const char* method, A... args) {
        std::vector<CVariant> values = {Arg(args)...};
        CVariant result;
        EXPECT_EQ(object.InvokeByName(method, values, result), DispOk) << method;
        return result;
    }
    template <class... A> int Code(CDispatchObject& object, const char* method, A... args) {
        return static_cast<int>(Call(object, method, args...).number);
    }
    template <class... A> std::string TextOf(CDispatchObject& object, const char* method, A... args) {
        return WideToUtf8(Call(object, method, args...).text);
    }

    static CVariant Arg(const char* text) { return CVariant::Text(Utf8ToWide(text)); }
    static CVariant Arg(const std::string& text) { return CVariant::Text(Utf8ToWide(text)); }
    static CVariant Arg(int number) { return CVariant::I4(number); }

    static constexpr const char* ServerKey = "SOFTWARE\\Zanth Quorvel\\Server";
    TempFolder m_prog;
    TempFolder m_etc;
};
