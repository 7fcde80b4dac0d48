#pragma once

// Network facts of this machine.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// IPv4 "nameserver" entries of a resolver configuration file, in file order; empty when the
// file is missing or lists none.
std::vector<std::string> ReadResolverNameServers(const std::filesystem::path& file = "/etc/resolv.conf");

// gethostname(), replaced by its canonical name when the resolver knows one; "" on failure.
std::string GetCanonicalHostName();

} // namespace platform
