#include "xmldbcom/xmlparse.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "tests/mailboxcom/scriptfixture.h"

namespace fs = std::filesystem;

class XmlParseTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        Call(m_xml, "InitControl", "/elsewhere");
    }
    CXmlParse m_xml;
};

TEST_F(XmlParseTest, NavigatesAndEditsTheDocument) {
    ASSERT_EQ(Code(m_xml, "SetDoc", "<root><a x=\"1\" y='a b=c' z=\"3\"/><b>text</b></root>"), 1);
    EXPECT_EQ(Code(m_xml, "FindElem", ""), 1);
    EXPECT_EQ(TextOf(m_xml, "GetTagName"), "root");
    EXPECT_EQ(Code(m_xml, "FindChildElem", "a"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetChildAttrib", "y"), "a b=c");
    EXPECT_EQ(Code(m_xml, "IntoElem"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetAttribName", 0), "x");
    EXPECT_EQ(TextOf(m_xml, "GetAttribName", 1), "y"); // a quoted blank or "=" shifts nothing
    EXPECT_EQ(TextOf(m_xml, "GetAttribName", 2), "z");
    EXPECT_EQ(TextOf(m_xml, "GetAttribName", 3), "");
    EXPECT_EQ(Code(m_xml, "AddAttrib", "x", "9"), 1);
    EXPECT_EQ(Code(m_xml, "SetAttrib", "w", "new"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetAttrib", "x"), "9");
    EXPECT_EQ(Code(m_xml, "FindElem", "missing"), 0);
    EXPECT_EQ(TextOf(m_xml, "GetTagName"), "a"); // unchanged
    EXPECT_EQ(Code(m_xml, "FindElem", "b"), 1);
    EXPECT_EQ(Code(m_xml, "SetData", "Grüße <&>"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetData"), "Grüße <&>");
    Call(m_xml, "ResetMainPos");
    EXPECT_EQ(Code(m_xml, "FindElem", ""), 1);
    EXPECT_EQ(TextOf(m_xml, "GetTagName"), "a");
    EXPECT_EQ(Code(m_xml, "OutOfElem"), 1);
    EXPECT_EQ(Code(m_xml, "AddChildElem", "c", "3"), 1);
    EXPECT_EQ(Code(m_xml, "InsertChildSubDoc", "<pre/>"), 1);
    EXPECT_THAT(TextOf(m_xml, "GetChildSubDoc"), ::testing::StartsWith("<pre/>"));
    Call(m_xml, "ResetChildPos");
    EXPECT_EQ(TextOf(m_xml, "GetTagName"), "root");
    EXPECT_EQ(Code(m_xml, "FindChildElem", ""), 1);
    EXPECT_EQ(TextOf(m_xml, "GetChildTagName"), "a");
    EXPECT_THAT(TextOf(m_xml, "GetDoc"), ::testing::HasSubstr("<b>Grüße &lt;&amp;&gt;</b>"));
    EXPECT_EQ(Code(m_xml, "SetDoc", "<a><b></a>"), 0);
}

TEST_F(XmlParseTest, SavedPositionsAreCheckedBeforeUse) {
    ASSERT_EQ(Code(m_xml, "SetDoc", "<r><a/><b/></r>"), 1);
    EXPECT_EQ(Code(m_xml, "SavePos", "start"), 1);
    ASSERT_EQ(Code(m_xml, "FindElem", "r"), 1);
    ASSERT_EQ(Code(m_xml, "FindChildElem", "b"), 1);
    EXPECT_EQ(Code(m_xml, "SavePos", "at b"), 1);
    EXPECT_EQ(Code(m_xml, "RestorePos", "start"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetTagName"), "");
    EXPECT_EQ(Code(m_xml, "RestorePos", "at b"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetChildTagName"), "b");
    EXPECT_EQ(Code(m_xml, "RemoveChildElem"), 1);
    EXPECT_EQ(Code(m_xml, "RestorePos", "at b"), 0); // the element is gone
    EXPECT_EQ(Code(m_xml, "RestorePos", "never"), 0);
    ASSERT_EQ(Code(m_xml, "SetDoc", "<r/>"), 1);
    EXPECT_EQ(Code(m_xml, "RestorePos", "start"), 0); // SetDoc forgets them
}

TEST_F(XmlParseTest, ConfigurationFilesByBareNameOnly) {
    Write("system.cfg", "<database><x>1</x></database>");
    Write("other.xml", "<database/>");
    ASSERT_TRUE(m_xml.SetCaller("admin", "secret"));
    EXPECT_EQ(Code(m_xml, "ReadDB", "SYSTEM.CFG"), 1);
    EXPECT_EQ(TextOf(m_xml, "GetDoc"), "<database><x>1</x></database>");
    for (const char* bad : {"other.xml", "../system.cfg", "./system.cfg", "/etc/passwd", "sub/system.cfg",
                            "system.cfg\\..", "", "missing.cfg"}) {
        EXPECT_EQ(Code(m_xml, "ReadDB", bad), 0) << bad;
        EXPECT_EQ(Code(m_xml, "WriteDB", bad), 0) << bad;
    }
    EXPECT_EQ(Code(m_xml, "ReadDB", "filter.cfg"), 0); // missing: the document stays
    EXPECT_EQ(TextOf(m_xml, "GetDoc"), "<database><x>1</x></database>");
    ASSERT_EQ(Code(m_xml, "FindElem", "database"), 1);
    ASSERT_EQ(Code(m_xml, "AddChildElem", "y", "2"), 1);
    EXPECT_EQ(Code(m_xml, "WriteDB", "system.cfg"), 1);
    EXPECT_EQ(Read("system.cfg"), TextOf(m_xml, "GetDoc"));
    EXPECT_EQ(Read("system.cfg.bak"), "<database><x>1</x></database>");

    // A link in place of a known file is not followed.
    fs::create_symlink(Prog() / "other.xml", Prog() / "gateway.cfg");
    EXPECT_EQ(Code(m_xml, "ReadDB", "gateway.cfg"), 0);

    CXmlParse empty;
    ASSERT_TRUE(empty.SetCaller("admin", "secret"));
    EXPECT_EQ(Code(empty, "WriteDB", "monitor.cfg"), 0);
    EXPECT_FALSE(fs::exists(Prog() / "monitor.cfg"));
    ASSERT_EQ(Code(empty, "SetDoc", "<a><b></a>"), 0);
    EXPECT_EQ(Code(empty, "WriteDB", "monitor.cfg"), 0); // malformed: not written
    EXPECT_FALSE(fs::exists(Prog() / "monitor.cfg"));
}

TEST_F(XmlParseTest, FilesAndCertificatesNeedAnAdministrator) {
    Write("system.cfg", "<database/>");
    CXmlParse stranger;
    EXPECT_FALSE(stranger.SetCaller("admin", "nope"));
    CVariant result;
    EXPECT_EQ(stranger.InvokeByName("ReadDB", {Arg("system.cfg")}, result), DispAccessDenied);
    EXPECT_EQ(stranger.InvokeByName("WriteDB", {Arg("system.cfg")}, result), DispAccessDenied);
    EXPECT_EQ(stranger.InvokeByName("CreateCert", {Arg("a.crt"), Arg("a.key"), Arg("")}, result),
              DispAccessDenied);
    EXPECT_EQ(stranger.InvokeByName("ExportPkcs12", {Arg("a"), Arg("b"), Arg("c"), Arg("d")}, result),
              DispAccessDenied);
    EXPECT_EQ(stranger.InvokeByName("UCSEncode", {Arg("A")}, result), DispOk); // codecs are for everyone
}

TEST_F(XmlParseTest, DispatchIdsFollowTheInterface) {
    int id = 0;
    ASSERT_EQ(m_xml.GetIdOfName("ReadDB", id), DispOk);
    EXPECT_EQ(id, 33);
    ASSERT_EQ(m_xml.GetIdOfName("initcontrol", id), DispOk);
    EXPECT_EQ(id, 47);
    CVariant result;
    EXPECT_EQ(m_xml.Invoke(10, {}, result), DispUnknownName);
    EXPECT_EQ(m_xml.Invoke(42, {Arg("A")}, result), DispOk);
    EXPECT_EQ(WideToUtf8(result.text), "QQA=");
}

TEST_F(XmlParseTest, NtLogonCheck) {
    // smbpasswd line of "nt" with the NT hash of "Passw0rd".
    m_etc.Write("smbpasswd",
                "nt:1000:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:A87F3A337D73085C45F9416BE5787D86:[U          ]:"
                "LCT-00000000:\n");
    ::setenv("ZQ_NTDOMAIN", "CORP", 1);
    ::unsetenv("ZQ_NTACCOUNTS");
    EXPECT_EQ(Code(m_xml, "NTAuthenticate", "CORP", "nt", "Passw0rd"), 1);
    EXPECT_EQ(Code(m_xml, "NTAuthenticate", "corp", "NT", "Passw0rd"), 1);
    EXPECT_EQ(Code(m_xml, "NTAuthenticate", "CORP", "nt", "wrong"), 0);
    EXPECT_EQ(Code(m_xml, "NTAuthenticate", "OTHER", "nt", "Passw0rd"), 0);
    EXPECT_EQ(Code(m_xml, "NTAuthenticate", "CORP", "ghost", "Passw0rd"), 0);
}
