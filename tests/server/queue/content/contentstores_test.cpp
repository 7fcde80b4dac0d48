// The filter.cfg and antivirus.cfg stores.
#include <gtest/gtest.h>

#include "server/queue/content/antivirusconfig.h"
#include "server/queue/content/filterconfig.h"
#include "tests/server/queue/queuefixture.h"

using ContentStoresTest = QueueTest;

TEST_F(ContentStoresTest, FilterRulesAreReadWithDefaultsAndSortedByOrderId) {
    Write("filter.cfg",
          "<database>\r\n<filter>\r\n"
          "<item><filtername>third</filtername><orderid>3</orderid><action>1</action></item>\r\n"
          "<item><orderid>1</orderid><filtername>first</filtername><filterfield>Subject</filterfield>"
          "<filtertype>contain</filtertype><filtercontent>{BASE64}c3BhbTtoYW0=</filtercontent>"
          "<enable>0</enable><deliverto>1</deliverto><delivertoaddr>a@b.c;d@e.f</delivertoaddr>"
          "<continue>1</continue><mailfolder>ignored</mailfolder><other>x</other></item>\r\n"
          "<item><filtername>second</filtername><orderid>2</orderid><action>x7</action></item>\r\n"
          "</filter>\r\n</database>\r\n");
    std::vector<FilterRule> rules;
    ASSERT_TRUE(CFilterConfig().GetFilters(rules));
    ASSERT_EQ(3u, rules.size());
    EXPECT_EQ("first", rules[0].filtername);
    EXPECT_EQ("second", rules[1].filtername);
    EXPECT_EQ("third", rules[2].filtername);
    EXPECT_EQ("Subject", rules[0].filterfield);
    EXPECT_EQ("contain", rules[0].filtertype);
    EXPECT_EQ("spam;ham", rules[0].filtercontent); // {BASE64} decoded
    EXPECT_EQ(0, rules[0].enable);
    EXPECT_EQ(1, rules[1].enable); // missing: enabled
    EXPECT_EQ(0, rules[1].action); // not a number
    EXPECT_EQ(1, rules[0].deliverto);
    EXPECT_EQ("a@b.c;d@e.f", rules[0].delivertoaddr);
    EXPECT_EQ(1, rules[0].continue_);
    EXPECT_EQ("", rules[0].mailfolder); // system rules file nowhere
}

TEST_F(ContentStoresTest, FilterStoreKeepsLastGoodDocumentAndSeesChanges) {
    std::vector<FilterRule> rules;
    Write("filter.cfg", "<database/>\r\n");
    EXPECT_TRUE(CFilterConfig().GetFilters(rules));
    EXPECT_TRUE(rules.empty());

    Write("filter.cfg", "<database><filter><item><filtername>" + std::string(40, 'n') +
                            "</filtername></item></filter></database>");
    std::filesystem::last_write_time(m_folder / "filter.cfg",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(CFilterConfig().GetFilters(rules));
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ(32u, rules[0].filtername.size());

    // A broken file: the store keeps the last good document.
    Write("filter.cfg", "<database><filter>");
    std::filesystem::last_write_time(m_folder / "filter.cfg", std::filesystem::file_time_type::clock::now() +
                                                                  std::chrono::seconds(10));
    ASSERT_TRUE(CFilterConfig().GetFilters(rules));
    EXPECT_EQ(1u, rules.size());
}

TEST_F(ContentStoresTest, SavedFilterDocumentIsReadBack) {
    Write("filter.cfg", "<database>\r\n<filter>\r\n</filter>\r\n</database>\r\n");
    {
        CFilterConfig store;
        CXmlDoc& doc = *store.GetDoc();
        doc.ResetPos();
        ASSERT_TRUE(doc.FindElem("database"));
        doc.IntoElem();
        ASSERT_TRUE(doc.FindElem("filter"));
        ASSERT_TRUE(doc.AddChildSubDoc("<item><filtername>new</filtername></item>"));
        ASSERT_TRUE(store.Save());
    }
    std::vector<FilterRule> rules;
    ASSERT_TRUE(CFilterConfig().GetFilters(rules));
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ("new", rules[0].filtername);
    EXPECT_NE(std::string::npos, Read(m_folder / "filter.cfg").find("<filtername>new</filtername>"));
}

TEST_F(ContentStoresTest, AttachmentPatternsKeepFileOrder) {
    Write("antivirus.cfg", "<database>\r\n<antivirusengine><item><name>x</name></item></antivirusengine>\r\n"
                           "<attachfilefilter>\r\n"
                           "<item><enable>1</enable><filtertype>0</filtertype><pattern>*.exe</pattern>"
                           "<description>programs</description></item>\r\n"
                           "<item><pattern>" +
                               std::string(40, 'p') +
                               "</pattern><filtertype>1</filtertype></item>\r\n"
                               "</attachfilefilter>\r\n</database>\r\n");
    std::vector<AttachmentFilter> filters;
    ASSERT_TRUE(CAntivirusConfig().GetAttachmentFilters(filters));
    ASSERT_EQ(2u, filters.size());
    EXPECT_EQ(1, filters[0].enable);
    EXPECT_EQ("*.exe", filters[0].pattern);
    EXPECT_EQ("programs", filters[0].description);
    EXPECT_EQ(0, filters[1].enable); // missing: off
    EXPECT_EQ(1, filters[1].filtertype);
    EXPECT_EQ(32u, filters[1].pattern.size());
}

TEST_F(ContentStoresTest, AntivirusStoreWithoutDatabaseRootFails) {
    std::vector<AttachmentFilter> filters;
    Write("antivirus.cfg", "<other/>");
    EXPECT_FALSE(CAntivirusConfig().GetAttachmentFilters(filters));
    Write("antivirus.cfg", "<database/>");
    std::filesystem::last_write_time(m_folder / "antivirus.cfg",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(CAntivirusConfig().GetAttachmentFilters(filters));
    EXPECT_TRUE(filters.empty());
}
