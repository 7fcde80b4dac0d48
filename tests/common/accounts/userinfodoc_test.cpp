#include "common/accounts/userinfodoc.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common/accounts/userinfo.h"

#include "tests/common/accounts/storefixture.h"

namespace fs = std::filesystem;

namespace {

class UserInfoDocTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        fs::create_directories(m_folder / "ann");
        Write("domain.cfg",
              Lines({"<database>", "<domain>", "<item>", "<domain>example.com</domain>", "<type>1</type>",
                     "<addressnum>0</addressnum>", "</item>", "<item>", "<domain>small.org</domain>",
                     "<type>0</type>", "<addressnum>2</addressnum>", "</item>", "</domain>", "</database>"}));
    }
    fs::path Box() const { return m_folder / "ann"; }
    std::string ReadInfo() { return Read("ann/userinfo.dat"); }

    // name (guid) of every stored address-book item, in file order.
    std::vector<std::string> Book() {
        CXmlDoc doc;
        doc.SetDoc(ReadInfo());
        std::vector<std::string> out;
        doc.ResetPos();
        if (!doc.FindElem("database") || !doc.IntoElem() || !doc.FindElem("addressbook") || !doc.IntoElem())
            return out;
        while (doc.FindElem("item")) {
            doc.ResetChildPos();
            std::string name = doc.FindChildElem("name") ? doc.GetChildData() : "";
            doc.ResetChildPos();
            out.push_back(name + "(" + (doc.FindChildElem("itemguid") ? doc.GetChildData() : "") + ")");
        }
        return out;
    }

    static CXmlDoc Client(const std::string& text) {
        CXmlDoc doc;
        doc.SetDoc(text);
        return doc;
    }
};

TEST_F(UserInfoDocTest, AMissingFileIsCreatedWhenTheEditorEnds) {
    {
        CUserInfoDocument doc(Box(), "ann");
        EXPECT_EQ(doc.GetText(), "<database>\r\n</database>\r\n");
        EXPECT_FALSE(fs::exists(Box() / "userinfo.dat"));
    }
    EXPECT_EQ(ReadInfo(), "<database>\r\n</database>\r\n");
}

TEST_F(UserInfoDocTest, ItemsWithoutKeysGetOneAtOpen) {
    Write("ann/userinfo.dat",
          Lines({"<database>", "<addressbook>", "<item>", "<name>A</name>", "</item>", "<item>",
                 "<itemguid></itemguid>", "<name>B</name>", "</item>", "<item>", "<itemguid>77</itemguid>",
                 "<name>C</name>", "</item>", "</addressbook>", "</database>"}));
    CUserInfoDocument doc(Box(), "ann");
    const std::vector<std::string> book = Book(); // written already, while the editor is open
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[2], "C(77)");
    const std::string a = book[0].substr(2, book[0].size() - 3), b = book[1].substr(2, book[1].size() - 3);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos) << a;
    EXPECT_EQ(doc.GetText(), ReadInfo());
}

TEST_F(UserInfoDocTest, UpdateReplacesSectionsAndMergesTheAddressBook) {
    Write("ann/userinfo.dat", Lines({"<database>",
                                     "<filter>",
                                     "<item>",
                                     "<filtername>old</filtername>",
                                     "</item>",
                                     "</filter>",
                                     "<webmail>keep</webmail>",
                                     "<addressbook>",
                                     "<item>",
                                     "<itemguid>g1</itemguid>",
                                     "<name>A</name>",
                                     "<email>a@x</email>",
                                     "</item>",
                                     "<item>",
                                     "<itemguid>g2</itemguid>",
                                     "<name>B</name>",
                                     "<email>b@x</email>",
                                     "</item>",
                                     "<item>",
                                     "<itemguid>g3</itemguid>",
                                     "<name>C</name>",
                                     "<email>c@x</email>",
                                     "</item>",
                                     "</addressbook>",
                                     "<pop3mail>",
                                     "<item>",
                                     "<host>old</host>",
                                     "<messageid>m1</messageid>",
                                     "</item>",
                                     "</pop3mail>",
                                     "</database>"}));
    CXmlDoc client =
        Client("<database><filter><item><filtername>new</filtername></item></filter>"
               "<addressbook>"
               "<item><itemguid>g3</itemguid><name>C2</name><email>c2@x</email><phone>1</phone></item>"
               "<item><itemguid>zzz</itemguid><name>Z</name><email>z@x</email></item>"
               "<item><name>New</name><email>new@x</email></item>"
               "<item><name>NoMail</name></item>"
               "</addressbook>"
               "<pop3mail><item><host>h</host></item></pop3mail></database>");
    {
        CUserInfoDocument doc(Box(), "ann");
        EXPECT_TRUE(doc.UpdateFromXml(client));
    }
    const std::string text = ReadInfo();
    EXPECT_EQ(text.find("old"), std::string::npos) << text;
    EXPECT_EQ(text.find("m1"), std::string::npos);
    // The first section is replaced at the end; the others keep their place.
    EXPECT_NE(
        text.find("</pop3mail>\r\n<filter><item><filtername>new</filtername></item></filter>\r\n</database>"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("<database>\r\n<webmail>keep</webmail>\r\n<addressbook>"), std::string::npos);
    EXPECT_NE(text.find("<pop3mail><item><host>h</host></item></pop3mail>"), std::string::npos);
    EXPECT_NE(text.find("<phone>1</phone>"), std::string::npos);
    const std::vector<std::string> book = Book();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0], "C2(g3)"); // kept and changed; g1 and g2 were left out by the client
    EXPECT_EQ(book[1].substr(0, 4), "New(");
}

TEST_F(UserInfoDocTest, RefusedUpdatesChangeNothing) {
    const std::string stored =
        Lines({"<database>", "<filter>", "<item>", "<filtername>old</filtername>", "</item>", "</filter>",
               "<addressbook>", "<item>", "<itemguid>g1</itemguid>", "<name>A</name>", "<email>a@x</email>",
               "</item>", "</addressbook>", "</database>"});
    Write("ann/userinfo.dat", stored);
    const char* clients[] = {
        // no filter: the address book is not touched either
        "<database><addressbook></addressbook></database>",
        // ill-formed markup
        "<database><filter><item></filter><addressbook></addressbook></database>",
        "<database><filter/><pop3mail><item></pop3mail></database>",
    };
    for (const char* text : clients) {
        CXmlDoc client = Client(text);
        {
            CUserInfoDocument doc(Box(), "ann");
            EXPECT_FALSE(doc.UpdateFromXml(client)) << text;
            EXPECT_EQ(doc.GetText(), stored);
        }
        EXPECT_EQ(ReadInfo(), stored) << text;
    }
}

TEST_F(UserInfoDocTest, AnAddressBookWithoutCompleteEntriesEmptiesOurs) {
    Write("ann/userinfo.dat", Lines({"<database>", "<other/>", "<filter/>", "<addressbook>", "<item>",
                                     "<itemguid>g1</itemguid>", "<name>A</name>", "<email>a@x</email>",
                                     "</item>", "</addressbook>", "<after/>", "</database>"}));
    CXmlDoc client =
        Client("<database><filter/><addressbook><item><name>A</name></item></addressbook></database>");
    {
        CUserInfoDocument doc(Box(), "ann");
        EXPECT_TRUE(doc.UpdateFromXml(client));
    }
    EXPECT_TRUE(Book().empty());
    EXPECT_NE(ReadInfo().find("<addressbook/>\r\n<after/>"), std::string::npos) << ReadInfo();
}

TEST_F(UserInfoDocTest, NewEntriesStopAtTheDomainLimit) {
    CXmlDoc client = Client("<database><filter/><addressbook>"
                            "<item><name>A</name><email>a@x</email></item>"
                            "<item><name>B</name><email>b@x</email></item>"
                            "<item><name>C</name><email>c@x</email></item>"
                            "</addressbook></database>");
    {
        CUserInfoDocument doc(Box(), "ann@SMALL.org");
        EXPECT_EQ(doc.AddressBookLimit(), 2);
        EXPECT_TRUE(doc.UpdateFromXml(client));
    }
    EXPECT_EQ(Book().size(), 2u);
    {
        CUserInfoDocument doc(Box(), "ann"); // the primary domain: no limit
        EXPECT_EQ(doc.AddressBookLimit(), 0);
    }
}

TEST_F(UserInfoDocTest, ImportContacts) {
    const std::string list =
        "<contactlist>"
        "<item><cn>Ann A</cn><sn>Ann</sn><mail>ann@x</mail><title>Boss</title>"
        "<telephonenumber>12</telephonenumber><postaladdress>Street</postaladdress></item>"
        "<item><sn>NoCn</sn><mail>nocn@x</mail></item>"
        "<item><cn>No Mail</cn><sn>NoMail</sn></item>"
        "<item><cn>Twin</cn><sn>Twin</sn><mail>twin@x</mail></item>"
        "<item><cn>Twin</cn><sn>Twin</sn><mail>twin@x</mail></item>"
        "</contactlist>";
    for (int round = 0; round < 2; ++round) {
        CXmlDoc client = Client(list);
        CUserInfoDocument doc(Box(), "ann");
        EXPECT_TRUE(doc.ImportContacts(client));
    }
    std::vector<std::string> names;
    for (const std::string& entry : Book())
        names.push_back(entry.substr(0, entry.find('(')));
    std::sort(names.begin(), names.end());
    // Ann and the twins once (both twins of the first round), the contact without mail each round.
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "NoMail", "NoMail", "Twin", "Twin"}));
    const std::string text = ReadInfo();
    EXPECT_NE(text.find("<work>Boss</work>\r\n<phone>12</phone>\r\n<address>Street</address>"),
              std::string::npos)
        << text;

    CXmlDoc bad = Client("<contactlist><item><cn>x</cn></contactlist>");
    CUserInfoDocument doc(Box(), "ann");
    EXPECT_FALSE(doc.ImportContacts(bad));
}

TEST_F(UserInfoDocTest, ImportStopsAtTheLimit) {
    CXmlDoc client = Client("<contactlist>"
                            "<item><cn>1</cn><sn>One</sn><mail>1@x</mail></item>"
                            "<item><cn>2</cn><sn>Two</sn><mail>2@x</mail></item>"
                            "<item><cn>3</cn><sn>Three</sn><mail>3@x</mail></item>"
                            "</contactlist>");
    {
        CUserInfoDocument doc(Box(), "ann@small.org");
        EXPECT_TRUE(doc.ImportContacts(client));
    }
    EXPECT_EQ(Book().size(), 2u);
}

// Editors in several threads, of both kinds, each load the file, change their
// own part and save: every change is there at the end.
TEST_F(UserInfoDocTest, ConcurrentWritersLoseNoUpdate) {
    constexpr int Writers = 8;
    std::string items;
    for (int i = 0; i < Writers; ++i)
        items += "<item><host>pop</host><username>u" + std::to_string(i) + "</username></item>\r\n";
    Write("ann/userinfo.dat", "<database>\r\n<pop3mail>\r\n" + items + "</pop3mail>\r\n</database>\r\n");
    ::chmod((Box() / "userinfo.dat").c_str(), 0600);
    std::vector<std::thread> threads;
    for (int i = 0; i < Writers; ++i) {
        threads.emplace_back([this, i] {
            const std::string n = std::to_string(i);
            CXmlDoc client = Client("<contactlist><item><cn>c" + n + "</cn><sn>S" + n + "</sn><mail>m" + n +
                                    "@x</mail></item></contactlist>");
            CUserInfoDocument doc(Box(), "ann");
            EXPECT_TRUE(doc.ImportContacts(client));
        });
        threads.emplace_back([this, i] {
            CUserInfoFile info(Box());
            EXPECT_TRUE(info.SetPop3MessageIds("u" + std::to_string(i), "pop", {"id" + std::to_string(i)}));
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::string> names;
    for (const std::string& entry : Book())
        names.push_back(entry.substr(0, entry.find('(')));
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < Writers; ++i)
        expected.push_back("S" + std::to_string(i));
    EXPECT_EQ(names, expected);
    CUserInfoFile info(Box());
    for (int i = 0; i < Writers; ++i) {
        std::vector<std::string> ids;
        EXPECT_TRUE(info.GetPop3MessageIds("u" + std::to_string(i), "pop", ids));
        EXPECT_EQ(ids, std::vector<std::string>{"id" + std::to_string(i)}) << i;
    }
}

// It holds the passwords of outside POP3 accounts: only its owner reads it.
TEST_F(UserInfoDocTest, ANewFileIsTheOwnersOnly) {
    { CUserInfoDocument doc(Box(), "ann"); }
    struct stat st {};
    ASSERT_EQ(0, ::stat((Box() / "userinfo.dat").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

} // namespace
