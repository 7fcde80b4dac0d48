// Generic table commands on a configuration store, and the service list built on them.
#include "adminfixture.h"
#include "common/configfile.h"
#include "server/adminsvc/admintable.h"

namespace {

class CTestStore : public CConfigFile {
  public:
    CTestStore() : CConfigFile("gateway.cfg") { Load(true); }
};

class AdminTableTest : public AdminFixture {
  protected:
    void SetUp() override {
        AdminFixture::SetUp();
        m_folder.Write("gateway.cfg",
                       "<database>\r\n<pop3mail>\r\n</pop3mail>\r\n<etrn>\r\n"
                       "<item><domain>d1</domain><host>h</host></item>\r\n</etrn>\r\n"
                       "<section><plain>v</plain><nested><a>1</a><b><deep>x</deep></b></nested>"
                       "</section>\r\n</database>\r\n");
    }
    // Runs one operation on a fresh store and request; the reply's result.
    std::string Run(const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::function<void(CAdminTable&)>& operation, std::string* replyText = nullptr) {
        CTestStore store;
        CXmlDoc request, reply;
        request.SetDoc(Request("11210", "key", fields));
        CAdminTable table(&store, &request, &reply);
        operation(table);
        if (replyText)
            *replyText = reply.GetDoc();
        return Field(reply.GetDoc(), "result");
    }
};

} // namespace

TEST_F(AdminTableTest, RecordsAreAddedFoundChangedAndDeletedByTheirKeys) {
    auto add = [](CAdminTable& t) { t.AddRecord("pop3mail", "username|host"); };
    EXPECT_EQ("success", Run({{"pop3id", "1"}, {"username", "u"}, {"host", "h1"}, {"empty", ""}}, add));
    EXPECT_EQ("The record has existed", Run({{"pop3id", "2"}, {"username", "u"}, {"host", "h1"}}, add));
    EXPECT_EQ("success", Run({{"pop3id", "2"}, {"username", "u"}, {"host", "h2"}}, add));
    EXPECT_EQ("The key didn't find!", Run({{"pop3id", "3"}, {"username", "u"}}, add));
    EXPECT_EQ("The bind tag is invalid!", Run({{"username", "u"}, {"host", "h"}},
                                              [](CAdminTable& t) { t.AddRecord("missing", "username"); }));
    std::string file = m_folder.Read("gateway.cfg");
    EXPECT_EQ(std::string::npos, file.find("cryptkey"));
    EXPECT_EQ(std::string::npos, file.find("<command>"));
    EXPECT_NE(std::string::npos, file.find("<empty/>"));

    // Modify adds fields and never rewrites the key.
    EXPECT_EQ("success", Run({{"pop3id", "1"}, {"host", "h9"}, {"port", "110"}},
                             [](CAdminTable& t) { t.ModifyRecord("pop3mail", "pop3id"); }));
    EXPECT_EQ("The record didn't find!", Run({{"pop3id", "7"}, {"host", "x"}},
                                             [](CAdminTable& t) { t.ModifyRecord("pop3mail", "pop3id"); }));
    std::string reply;
    EXPECT_EQ("success",
              Run(
                  {{"pop3id", "1"}}, [](CAdminTable& t) { t.GetRecord("pop3mail", "pop3id"); }, &reply));
    EXPECT_EQ("h9", Field(reply, "host"));
    EXPECT_EQ("110", Field(reply, "port"));
    EXPECT_EQ("1", Field(reply, "pop3id"));

    // Delete takes every key occurrence; unknown keys pass.
    EXPECT_EQ("success", Run({{"pop3id", "1"}, {"pop3id", "2"}, {"pop3id", "99"}},
                             [](CAdminTable& t) { t.DeleteRecord("pop3mail", "pop3id"); }));
    EXPECT_EQ("success", Run(
                             {}, [](CAdminTable& t) { t.GetRecord("pop3mail"); }, &reply));
    EXPECT_EQ(std::string::npos, reply.find("<item"));
    EXPECT_EQ("success", Run(
                             {}, [](CAdminTable& t) { t.GetRecord("etrn"); }, &reply));
    EXPECT_NE(std::string::npos, reply.find("<domain>d1</domain>"));
    EXPECT_EQ("Found the bind tag is failure!", Run({}, [](CAdminTable& t) { t.GetRecord("nothing"); }));
}

TEST_F(AdminTableTest, SectionsAreCopiedSavedAndReplaced) {
    std::string reply;
    EXPECT_EQ("success", Run(
                             {}, [](CAdminTable& t) { t.GetSection("section"); }, &reply));
    EXPECT_EQ("v", Field(reply, "plain"));
    // One level below the section's children, names with empty texts for deeper ones.
    EXPECT_NE(std::string::npos, reply.find("<nested>"));
    EXPECT_NE(std::string::npos, reply.find("<a>1</a>"));
    EXPECT_NE(std::string::npos, reply.find("<b/>"));
    EXPECT_EQ(std::string::npos, reply.find("deep"));

    EXPECT_EQ("success", Run({{"plain", "w"}, {"added", "n"}, {"skipped", ""}},
                             [](CAdminTable& t) { t.SaveSection("section"); }));
    EXPECT_EQ("success", Run({{"nested", ""}}, [](CAdminTable& t) { t.ReplaceSection("section"); }));
    std::string file = m_folder.Read("gateway.cfg");
    EXPECT_NE(std::string::npos, file.find("<plain>w</plain>"));
    EXPECT_NE(std::string::npos, file.find("<added>n</added>"));
    EXPECT_EQ(std::string::npos, file.find("skipped"));
    EXPECT_EQ(std::string::npos, file.find("deep"));
    EXPECT_EQ("Found the bind tag is failure!",
              Run({{"x", "1"}}, [](CAdminTable& t) { t.SaveSection("none"); }));

    CTestStore store;
    CXmlDoc reply2;
    CAdminTable none(nullptr, nullptr, &reply2);
    none.GetSection("section");
    EXPECT_EQ("The database handle is empty!", Field(reply2.GetDoc(), "result"));
}

TEST_F(AdminTableTest, ServiceListShowsStatusAndSaveKeepsWhatItDoesNotName) {
    m_folder.Write("service.cfg", "<database>\r\n<service>\r\n<smtp><port>2525</port></smtp>\r\n"
                                  "<pop3><port>1110</port></pop3>\r\n</service>\r\n</database>\r\n");
    std::string key = Login("root", RootPassword);
    // Names in another case are the stored fields.
    std::string reply = Send("<protocol><command>10214</command><cryptkey>" + key +
                             "</cryptkey><SMTP><Port>2626</Port><ACTION>0</ACTION></SMTP></protocol>");
    EXPECT_EQ("success", Field(reply, "result"));
    std::string file = m_folder.Read("service.cfg");
    EXPECT_NE(std::string::npos, file.find("<smtp><port>2626</port><action>0</action>")) << file;
    EXPECT_EQ(std::string::npos, file.find("SMTP")) << file;
    EXPECT_NE(std::string::npos, file.find("<pop3><port>1110</port></pop3>"));
    // A service the file has no place for is refused.
    reply = Send("<protocol><command>10214</command><cryptkey>" + key +
                 "</cryptkey><web><port>80</port></web></protocol>");
    EXPECT_EQ("failure", Field(reply, "result"));
    EXPECT_EQ(file, m_folder.Read("service.cfg"));

    reply = Send(Request("10213", key));
    EXPECT_NE(std::string::npos, reply.find("<pop3>\r\n<port>1110</port>\r\n<status>0</status>")) << reply;
    EXPECT_EQ("success", Field(Send(Request("10217", key, {{"web", ""}})), "result"));
}

// Should a request the checks let through carry markup the loose parser copies as it
// stands, the store's file keeps the text outside readers can read; the store's own
// copy forgets the change too.
TEST_F(AdminTableTest, AChangeThatWouldLeaveTheStoreNoLongerXmlIsNotSaved) {
    const std::string before = m_folder.Read("gateway.cfg");
    for (const char* markup : {"<section>&unknown;</section>", "<section><x a=1>v</x></section>",
                               "<section>a & b</section>", "<section><x></section>"}) {
        CTestStore store;
        CXmlDoc request, reply;
        request.SetDoc(std::string("<protocol><command>11214</command>") + markup + "</protocol>");
        EXPECT_FALSE(CAdminTable(&store, &request, &reply).ReplaceSection("section")) << markup;
        EXPECT_EQ("Updated the database is failure!", Field(reply.GetDoc(), "result")) << markup;
        EXPECT_EQ(before, m_folder.Read("gateway.cfg")) << markup;
        EXPECT_EQ(before, store.GetDoc()->GetDoc()) << markup;
    }
    // Nested elements that are XML are copied whole, as before.
    CTestStore store;
    CXmlDoc request, reply;
    request.SetDoc("<protocol><section><n><m>1 &amp; 2</m></n></section></protocol>");
    EXPECT_TRUE(CAdminTable(&store, &request, &reply).ReplaceSection("section"));
    EXPECT_NE(std::string::npos,
              m_folder.Read("gateway.cfg").find("<section><n><m>1 &amp; 2</m></n></section>"));
}
