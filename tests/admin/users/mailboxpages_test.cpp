// The rights and quota pages of the domain sheet (the defaults of new mailboxes), the user sheet
// and the bulk update sheet: each box and field reaches the record element it names, and only
// that one.
#include <gtest/gtest.h>

#include "../qtenvironment.h"
#include "admin/domains/domainsheet.h"
#include "admin/domains/mailboxquotapage.h"
#include "admin/domains/mailboxrightspage.h"
#include "admin/kit/kittest.h"
#include "admin/users/userbatchsheet.h"
#include "admin/users/usersheet.h"
#include "admin/users/usersviews.h"

namespace {

auto* const Qt = ::testing::AddGlobalTestEnvironment(new admintests::QtEnvironment);

constexpr uint64_t MB = 1048576, KB = 1024;

template <class Item> struct RightCase {
    int id;
    int update; // the bulk update's Update box
    uint64_t Item::*field;
    bool inverted; // checked means 0
};

// Every right allowed: the plain elements 0, the inverted ones 1.
template <class Item> Item AllAllowed(const std::vector<RightCase<Item>>& cases) {
    Item item{};
    for (const auto& c : cases)
        item.*c.field = c.inverted ? 1 : 0;
    return item;
}

// The elements that differ between two records, among the cases' fields.
template <class Item>
std::vector<int> Changed(const std::vector<RightCase<Item>>& cases, const Item& before, const Item& after) {
    std::vector<int> ids;
    for (const auto& c : cases)
        if (before.*c.field != after.*c.field)
            ids.push_back(c.id);
    return ids;
}

const std::vector<RightCase<DomainItem>> kDomainRights = {
    {1448, 0, &DomainItem::pop3control, false},    {1450, 0, &DomainItem::imapcontrol, false},
    {1447, 0, &DomainItem::webmailcontrol, false}, {1057, 0, &DomainItem::modifyuserinfo, false},
    {1453, 0, &DomainItem::chgpassword, false},    {1058, 0, &DomainItem::autoforward, false},
    {1059, 0, &DomainItem::autoreply, false},      {1449, 0, &DomainItem::externalpop3, false},
    {1455, 0, &DomainItem::publiccontact, false},  {1451, 0, &DomainItem::netstorecontrol, true},
    {1452, 0, &DomainItem::calendarcontrol, true}, {1454, 0, &DomainItem::notebookcontrol, true},
    {1446, 0, &DomainItem::smsnotify, false},      {1547, 0, &DomainItem::sendsms, false},
};

const std::vector<RightCase<UserItem>> kUserRights = {
    {1448, 1064, &UserItem::pop3control, false},    {1453, 1065, &UserItem::imapcontrol, false},
    {1447, 1066, &UserItem::webmailcontrol, false}, {1057, 1486, &UserItem::remotecontrol, false},
    {1060, 1487, &UserItem::spamassassin, false},   {1058, 1072, &UserItem::modifyuserinfo, false},
    {1450, 1071, &UserItem::chgpassword, false},    {1059, 1062, &UserItem::autoforward, false},
    {1061, 1552, &UserItem::autoreply, false},      {1449, 1070, &UserItem::externalpop3, false},
    {1455, 1488, &UserItem::publiccontact, false},  {1451, 1067, &UserItem::netstorecontrol, true},
    {1452, 1068, &UserItem::calendarcontrol, true}, {1454, 1069, &UserItem::notebookcontrol, true},
    {1446, 1063, &UserItem::smsnotify, false},      {1547, 1550, &UserItem::sendsms, false},
};

class MailboxPagesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { RegisterUserViews(); }
    CMessageRecorder messages;
};

TEST_F(MailboxPagesTest, EachRightBoxWritesItsOwnElement) {
    const DomainItem domainBase = [] {
        DomainItem item = AllAllowed(kDomainRights);
        item.domain = "example.test";
        return item;
    }();
    for (const auto& c : kDomainRights) {
        CDomainSheet sheet;
        sheet.SetModifyMode(domainBase, true, 0);
        sheet.EnsureInitialised();
        ASSERT_TRUE(sheet.SetActivePage(3));
        ASSERT_EQ(sheet.rights, sheet.Page(3));
        EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(3), c.id)->isChecked()) << c.id;
        KitSetChecked(sheet.Page(3), c.id, true);
        sheet.Page(3)->StoreValues();
        const DomainItem built = sheet.BuildItem(domainBase);
        EXPECT_EQ(std::vector<int>{c.id}, Changed(kDomainRights, domainBase, built)) << "domain " << c.id;
        EXPECT_EQ(c.inverted ? 0u : 1u, built.*c.field) << "domain " << c.id;
    }

    const DomainItem domain{};
    const UserItem userBase = AllAllowed(kUserRights);
    for (const auto& c : kUserRights) {
        CUserSheet sheet(false);
        sheet.SetModify(userBase, domain, false, "main.test", {}, "", "u@example.test");
        sheet.EnsureInitialised();
        ASSERT_TRUE(sheet.SetActivePage(3));
        ASSERT_EQ(sheet.rights, sheet.Page(3));
        EXPECT_FALSE(KitControl<QCheckBox>(sheet.Page(3), c.id)->isChecked()) << c.id;
        KitSetChecked(sheet.Page(3), c.id, true);
        sheet.Page(3)->StoreValues();
        const UserItem built = sheet.Build(userBase);
        EXPECT_EQ(std::vector<int>{c.id}, Changed(kUserRights, userBase, built)) << "user " << c.id;
        EXPECT_EQ(c.inverted ? 0u : 1u, built.*c.field) << "user " << c.id;

        // The bulk update: the box alone changes nothing; with its Update box it writes.
        CBatchUserSheet batch;
        batch.SetDomain(domain, false);
        batch.EnsureInitialised();
        ASSERT_TRUE(batch.SetActivePage(1));
        ASSERT_EQ(batch.rights, batch.Page(1));
        EXPECT_FALSE(KitControl<QCheckBox>(batch.Page(1), c.id)->isEnabled()) << c.id;
        KitSetChecked(batch.Page(1), c.update, true);
        KitSetChecked(batch.Page(1), c.id, true);
        KitSetChecked(batch.Page(1), c.update, false);
        batch.Page(1)->StoreValues();
        EXPECT_TRUE(Changed(kUserRights, userBase, batch.Apply(userBase)).empty()) << "bulk " << c.id;
        KitSetChecked(batch.Page(1), c.update, true);
        batch.Page(1)->StoreValues();
        const UserItem applied = batch.Apply(userBase);
        EXPECT_EQ(std::vector<int>{c.id}, Changed(kUserRights, userBase, applied)) << "bulk " << c.id;
        EXPECT_EQ(c.inverted ? 0u : 1u, applied.*c.field) << "bulk " << c.id;
    }
}

TEST_F(MailboxPagesTest, DomainAdministratorLocksFollowTheDomain) {
    // The domain denies POP3 and does not allow the net store: those two are fixed on the
    // account's page and their Update boxes on the bulk page; the rest stay open.
    DomainItem domain = AllAllowed(kDomainRights);
    domain.pop3control = 1;
    domain.netstorecontrol = 0;
    CUserSheet sheet(false);
    sheet.SetModify(AllAllowed(kUserRights), domain, true, "main.test", {}, "", "u@example.test");
    sheet.EnsureInitialised();
    ASSERT_TRUE(sheet.SetActivePage(3));
    CBatchUserSheet batch;
    batch.SetDomain(domain, true);
    batch.EnsureInitialised();
    ASSERT_TRUE(batch.SetActivePage(1));
    for (const auto& c : kUserRights) {
        const bool fixed = c.id == 1448 || c.id == 1451;
        EXPECT_EQ(!fixed, KitControl<QCheckBox>(sheet.Page(3), c.id)->isEnabled()) << c.id;
        EXPECT_EQ(!fixed, KitControl<QCheckBox>(batch.Page(1), c.update)->isEnabled()) << c.update;
    }
    // The net store off: net quota, file count and (always) the send size are fixed too.
    ASSERT_TRUE(sheet.SetActivePage(6));
    ASSERT_TRUE(batch.SetActivePage(3));
    for (const auto& [id, update, open] : std::vector<std::tuple<int, int, bool>>{{1039, 1480, true},
                                                                                  {1041, 1481, true},
                                                                                  {1040, 1482, true},
                                                                                  {1043, 1483, false},
                                                                                  {1044, 1484, false},
                                                                                  {1042, 1485, false}}) {
        EXPECT_EQ(open, KitControl<QLineEdit>(sheet.Page(6), id)->isEnabled()) << id;
        EXPECT_EQ(open, KitControl<QCheckBox>(batch.Page(3), update)->isEnabled()) << update;
    }
    // The domain's own defaults are read-only to him.
    CDomainSheet domainSheet;
    domain.domain = "example.test";
    domainSheet.SetModifyMode(domain, false, 1);
    domainSheet.EnsureInitialised();
    ASSERT_TRUE(domainSheet.SetActivePage(3));
    for (const auto& c : kDomainRights)
        EXPECT_FALSE(KitControl<QCheckBox>(domainSheet.Page(3), c.id)->isEnabled()) << c.id;
    EXPECT_FALSE(KitControl<QCheckBox>(domainSheet.Page(3), 14690)->isEnabled());
    ASSERT_TRUE(domainSheet.SetActivePage(2));
    for (int id : {1041, 1043, 1044, 1042, 1045})
        EXPECT_FALSE(KitControl<QLineEdit>(domainSheet.Page(2), id)->isEnabled()) << id;
}

// What is typed on a quota page: {edit, unit list, unit index, text}.
struct Typed {
    int id, unitId, unit;
    const char* text;
};

void TypeAll(QWidget* page, const std::vector<Typed>& fields) {
    for (const Typed& field : fields) {
        if (field.unitId)
            ASSERT_TRUE(KitSelect(page, field.unitId, field.unit)) << field.unitId;
        ASSERT_TRUE(KitType(page, field.id, field.text)) << field.id;
    }
}

TEST_F(MailboxPagesTest, EachQuotaFieldWritesItsOwnElement) {
    DomainItem domainBase{};
    domainBase.domain = "example.test";
    CDomainSheet domainSheet;
    domainSheet.SetModifyMode(domainBase, true, 0);
    domainSheet.EnsureInitialised();
    ASSERT_TRUE(domainSheet.SetActivePage(2));
    ASSERT_EQ(domainSheet.quota, domainSheet.Page(2));
    TypeAll(domainSheet.Page(2), {{1041, 1153, 0, "30"},
                                  {1043, 0, 0, "500"},
                                  {1044, 0, 0, "70"},
                                  {1042, 1154, 1, "200"},
                                  {1045, 0, 0, "42"}});
    ASSERT_TRUE(domainSheet.Page(2)->LeavePage());
    const DomainItem domain = domainSheet.BuildItem(domainBase);
    EXPECT_EQ(30 * MB, domain.maxmailboxquota);
    EXPECT_EQ(500u, domain.maxmailboxmailnum);
    EXPECT_EQ(70u, domain.defaultwarninglimit);
    EXPECT_EQ(200 * KB, domain.netstorequota);
    EXPECT_EQ(42u, domain.netstoretotallimit);

    const std::vector<Typed> account = {{1039, 1153, 0, "30"},  {1041, 0, 0, "500"}, {1040, 0, 0, "70"},
                                        {1043, 1155, 1, "200"}, {1044, 0, 0, "42"},  {1042, 1154, 0, "3"}};
    const auto expectAccount = [](const UserItem& user, const char* sheet) {
        EXPECT_EQ(30 * MB, user.mailquota) << sheet;
        EXPECT_EQ(500u, user.mailtotallimit) << sheet;
        EXPECT_EQ(70u, user.warninglimit) << sheet;
        EXPECT_EQ(200 * KB, user.netstorequota) << sheet;
        EXPECT_EQ(42u, user.netstoretotallimit) << sheet;
        EXPECT_EQ(3 * MB, user.sendmaxmsgsize) << sheet;
    };
    CUserSheet sheet(false);
    sheet.SetModify(UserItem{}, DomainItem{}, false, "main.test", {}, "", "u@example.test");
    sheet.EnsureInitialised();
    ASSERT_TRUE(sheet.SetActivePage(6));
    ASSERT_EQ(sheet.quota, sheet.Page(6));
    TypeAll(sheet.Page(6), account);
    ASSERT_TRUE(sheet.Page(6)->LeavePage());
    expectAccount(sheet.Build(UserItem{}), "user");

    CBatchUserSheet batch;
    batch.SetDomain(DomainItem{}, false);
    batch.EnsureInitialised();
    ASSERT_TRUE(batch.SetActivePage(3));
    ASSERT_EQ(batch.quota, batch.Page(3));
    for (int update : {1480, 1481, 1482, 1483, 1484, 1485})
        KitSetChecked(batch.Page(3), update, true);
    TypeAll(batch.Page(3), account);
    ASSERT_TRUE(batch.Page(3)->LeavePage());
    expectAccount(batch.Apply(UserItem{}), "bulk");
    EXPECT_TRUE(messages.Texts().isEmpty());
}

} // namespace
