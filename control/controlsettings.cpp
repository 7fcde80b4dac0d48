#include "control/controlsettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/branding.h"
#include "common/processsettings.h"
#include "common/registry.h"
#include "common/xmldoc.h"
#include "platform/process.h"
#include "trayui/traytexts.h"

void LoadControlSettings(const std::filesystem::path& programFolder) {
    std::filesystem::path folder = programFolder;
    if (folder.empty()) {
        char path[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0)
            folder = std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path();
        else
            folder = ReadRegistryString(DefaultBranding().registerkey, "ProgPath").substr(0, 127);
    }
    SetProgramFolder(folder);
    LoadServerBranding(folder);
    RefreshLanguageName();
}

bool ReadAutoRunFlag() {
    std::string value = ReadRegistryString(ServerBranding().registerkey, "AutoRun");
    return value.empty() || std::atol(value.c_str()) != 0;
}

std::string LoadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

bool HasDomainItem() {
    CXmlDoc doc;
    doc.SetDoc(LoadFileText(GetProgramFolder() / "domain.cfg"));
    return doc.FindElem("database") && doc.IntoElem() && doc.FindElem("domain") && doc.IntoElem() &&
           doc.FindElem("item");
}

std::string DomainFileProblem() {
    const std::filesystem::path path = GetProgramFolder() / "domain.cfg";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return "";
    }
    if (errno == ENOENT)
        return "";
    return "Cannot read " + path.string() + ": " + std::strerror(errno) +
           ". The setup wizard is not started; the server may already have a domain.";
}

std::vector<std::string> AdminToolCommand() {
    std::string command = ReadRegistryString(ServerBranding().registerkey, "AdminProg").substr(0, 255);
    std::vector<std::string> argv = SplitCommandLine(command);
    // Never a search of PATH: a relative name is the suite's own program.
    if (!argv.empty() && !std::filesystem::path(argv[0]).is_absolute())
        argv[0] = (GetProgramFolder() / argv[0]).lexically_normal().string();
    return argv;
}

pid_t LaunchAdminTool() {
    std::vector<std::string> argv = AdminToolCommand();
    return argv.empty() ? 0 : SpawnProgram(argv);
}
