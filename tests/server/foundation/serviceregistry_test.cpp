#include "server/foundation/serviceregistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RegisteredService Counting(const std::string& name, bool resetNightly, int& resets) {
    RegisteredService service{name, name, RunningFlag::Smtp, [](ServiceSettings&) { return true; },
                              [] { return true; }};
    service.statistics = [&resets](bool reset) {
        resets += reset ? 1 : 0;
        ServiceStatistics s;
        s.connecttotal = 7;
        return s;
    };
    service.resetNightly = resetNightly;
    return service;
}

} // namespace

// One process per test: the registry starts empty.
TEST(ServiceRegistry, UntilTheHostRegistersNothingIsFoundAndRoutinesFail) {
    EXPECT_TRUE(RegisteredServices().empty());
    EXPECT_FALSE(FindRegisteredService("smtp"));
    EXPECT_FALSE(ApplyServerCertificateToListeners());
    EXPECT_EQ("", ListDialUpEntries());
    SuspendDirectoryServer();
    ResumeDirectoryServer();
    ResetNightlyStatistics();
}

TEST(ServiceRegistry, FindsByNameInAnyCaseAndReplacesASecondRegistration) {
    int resets = 0;
    RegisterService(Counting("smtp", true, resets));
    RegisterService(Counting("ftp", false, resets));
    RegisteredService again = Counting("SMTP", true, resets);
    again.label = "Mail";
    RegisterService(again);

    ASSERT_EQ(2u, RegisteredServices().size());
    EXPECT_EQ("SMTP", RegisteredServices()[0].name);
    auto found = FindRegisteredService("Smtp");
    ASSERT_TRUE(found);
    EXPECT_EQ("Mail", found->label);
    EXPECT_EQ(7u, found->statistics(false).connecttotal);
    EXPECT_FALSE(FindRegisteredService("pop3"));
}

TEST(ServiceRegistry, NightlyResetTouchesOnlyTheServicesThatAskForIt) {
    int kept = 0, reset = 0;
    RegisterService(Counting("ftp", false, kept));
    RegisterService(Counting("pop3", true, reset));
    ResetNightlyStatistics();
    EXPECT_EQ(0, kept);
    EXPECT_EQ(1, reset);
}

TEST(ServiceRegistry, RoutinesAreThoseTheHostSet) {
    int suspended = 0, resumed = 0;
    SetHostRoutines({[&] { ++suspended; }, [&] { ++resumed; }, [] { return true; }, [] { return "a;b"; }});
    SuspendDirectoryServer();
    ResumeDirectoryServer();
    EXPECT_EQ(1, suspended);
    EXPECT_EQ(1, resumed);
    EXPECT_TRUE(ApplyServerCertificateToListeners());
    EXPECT_EQ("a;b", ListDialUpEntries());
    SetHostRoutines({});
}
