// The admin service reaches the host's services through the registry: the
// tests register them as the server does at its start.
#include <gtest/gtest.h>

#include "server/host/listeners.h"

namespace {

class HostServices : public ::testing::Environment {
  public:
    void SetUp() override { RegisterHostServices(); }
};

[[maybe_unused]] const auto* const Registered = ::testing::AddGlobalTestEnvironment(new HostServices);

} // namespace
