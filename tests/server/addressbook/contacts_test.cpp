// Module 129's handlers against a real slapd.
#include "common/strutil.h"
#include "directoryfixture.h"

namespace {

std::string ContactItem(const std::string& cn, const std::string& more = "", int type = 1) {
    return "<item><cn><item>" + EscapeXmlValue(cn, false) + "</item></cn><type><item>" +
           std::to_string(type) + "</item></type>" + more + "</item>";
}

std::string Field(const std::string& name, const std::string& value) {
    return "<" + name + "><item>" + EscapeXmlValue(value, false) + "</item></" + name + ">";
}

} // namespace

class ContactsTest : public DirectoryTest {
  protected:
    // Runs one handler on a request body and returns the reply document.
    CXmlDoc Run(void (CLdapAddressBook::*handler)(), const std::string& body) {
        CXmlDoc request;
        EXPECT_TRUE(request.SetDoc("<protocol>" + body + "</protocol>"));
        CXmlDoc reply;
        CLdapAddressBook book(&request, &reply);
        (book.*handler)();
        return reply;
    }
    std::string Result(void (CLdapAddressBook::*handler)(), const std::string& body) {
        CXmlDoc reply = Run(handler, body);
        reply.ResetPos();
        return reply.FindElem("protocol") && reply.FindChildElem("result") ? reply.GetChildData() : "<none>";
    }
    std::string Add(const std::string& item) {
        return Result(&CLdapAddressBook::AddContact, "<account>" + item + "</account>");
    }
    std::string Modify(const std::string& item) {
        return Result(&CLdapAddressBook::ModifyContact, "<account>" + item + "</account>");
    }
    std::string List() { return Run(&CLdapAddressBook::ListContacts, "").GetDoc(); }
};

TEST_F(ContactsTest, ExtraContactWithSpecialCharactersIsStoredChangedAndDeletedExactly) {
    StartDirectory();
    const std::string name = "Smith, \"J\" + Co=x";
    EXPECT_EQ(Add(ContactItem(name, Field("sn", "Smith <&> Sons") +
                                        "<mail><item>j@x.test</item><item>J@X.test</item>"
                                        "<item>k@x.test</item></mail>" +
                                        Field("telephonenumber", "123"))),
              "success");
    std::string entry = RootSearch("(cn=Smith*)");
    EXPECT_NE(entry.find("mail: j@x.test"), std::string::npos) << entry;
    EXPECT_NE(entry.find("mail: k@x.test"), std::string::npos) << entry;
    EXPECT_NE(entry.find("uid: @" + name), std::string::npos) << entry;
    EXPECT_EQ(Add(ContactItem(name)), "86");
    EXPECT_EQ(Add(ContactItem("Other", "<mail><item>j@x.test</item></mail>")), "success");

    // The list escapes every value and parses back.
    CXmlDoc listing;
    ASSERT_TRUE(listing.SetDoc(List())) << listing.GetDoc();
    EXPECT_NE(listing.GetDoc().find("<item>Smith &lt;&amp;&gt; Sons</item>"), std::string::npos);
    listing.ResetPos();
    ASSERT_TRUE(listing.FindElem("protocol"));
    ASSERT_TRUE(listing.FindChildElem("result"));
    EXPECT_EQ(listing.GetChildData(), "success");
    ASSERT_TRUE(listing.FindChildElem("account"));
    listing.IntoElem();
    int contacts = 0;
    while (listing.FindChildElem("item"))
        ++contacts;
    EXPECT_EQ(contacts, 2);

    // A change replaces the values in one modify; emptied fields go.
    EXPECT_EQ(Modify(ContactItem(name, Field("telephonenumber", "456") + Field("title", "Boss"))), "success");
    entry = RootSearch("(cn=Smith*)");
    EXPECT_NE(entry.find("telephoneNumber: 456"), std::string::npos) << entry;
    EXPECT_NE(entry.find("title: Boss"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("mail:"), std::string::npos) << entry;
    EXPECT_EQ(Modify(ContactItem("Nobody")), "87");
    EXPECT_EQ(Modify("<item><sn><item>x</item></sn></item>"), "80");

    // Deleting names exactly that entry; unknown names still succeed.
    EXPECT_EQ(Result(&CLdapAddressBook::DeleteContacts,
                     "<cn>" + EscapeXmlValue(name, false) + "</cn><cn>Unknown</cn><sys></sys>"),
              "success");
    EXPECT_EQ(RootSearch("(cn=Smith*)"), "");
    EXPECT_NE(RootSearch("(cn=Other)").find("dn: uid=@Other,contact=extra,o=zanthquorvel"),
              std::string::npos);
}

TEST_F(ContactsTest, AddressContactsAreKeyedByTheirMail) {
    StartDirectory("dc=mail,dc=example,dc=test");
    EXPECT_EQ(Add(ContactItem("Local", "<mail><item>loc@EXAMPLE.test</item></mail>", 0)), "success");
    EXPECT_EQ(Add(ContactItem("Remote", "<mail><item>rem@far.test</item></mail>", 0)), "success");
    EXPECT_NE(RootSearch("(uid=loc)").find("dn: uid=loc,dc=mail,dc=example,dc=test"), std::string::npos);
    EXPECT_NE(RootSearch("(uid=rem@far.test)").find("dn: uid=rem@far.test,dc=mail,dc=example,dc=test"),
              std::string::npos);
    EXPECT_EQ(Add(ContactItem("Again", "<mail><item>loc@example.test</item></mail>", 0)), "86");
    EXPECT_EQ(Add(ContactItem("No at", "<mail><item>nobody</item></mail>", 0)), "86");
    EXPECT_EQ(Add(ContactItem("Two", "<mail><item>a@b.test</item><item>c@d.test</item></mail>", 0)), "86");
    EXPECT_EQ(Add("<item><sn><item>no name</item></sn></item>"), "80");
    EXPECT_EQ(Result(&CLdapAddressBook::AddContact, ""), "80");

    // The entries of a base DN of three components are all listed.
    CXmlDoc listing;
    ASSERT_TRUE(listing.SetDoc(List()));
    EXPECT_NE(listing.GetDoc().find("<uid><item>rem@far.test</item>"), std::string::npos) << listing.GetDoc();
    EXPECT_NE(listing.GetDoc().find("<uid><item>loc</item>"), std::string::npos) << listing.GetDoc();

    EXPECT_EQ(
        Result(&CLdapAddressBook::DeleteContacts, "<sys><item>loc</item><item>rem@far.test</item></sys>"),
        "success");
    EXPECT_EQ(RootSearch("(uid=*)", {"uid"}), "");
}

TEST_F(ContactsTest, EmptyBookListsBothListsAndTheMark) {
    StartDirectory();
    std::string reply = List();
    EXPECT_NE(
        reply.find(
            "<result>success</result>\r\n<account></account>\r\n<sysaccount></sysaccount>\r\n<wabmark>"),
        std::string::npos)
        << reply;
    // Creating the containers is no change of the book.
    EXPECT_EQ(CLdapAddressBook().ReadChangeMark(), "");
}

TEST_F(ContactsTest, StoppedOrDeadDirectoryAnswersItsCodes) {
    StartDirectory();
    SetRunning(RunningFlag::LdapServer, false);
    EXPECT_EQ(Add(ContactItem("Ann")), "81");
    EXPECT_EQ(Modify(ContactItem("Ann")), "81");
    EXPECT_EQ(Result(&CLdapAddressBook::DeleteContacts, "<cn>Ann</cn>"), "81");
    EXPECT_EQ(Result(&CLdapAddressBook::ListContacts, ""), "81");

    SetRunning(RunningFlag::LdapServer, true);
    slapd.Stop(std::chrono::seconds(10));
    EXPECT_EQ(Add(ContactItem("Ann")), "80");
    EXPECT_EQ(Result(&CLdapAddressBook::ListContacts, ""), "80");
}
