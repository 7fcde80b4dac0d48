#include "common/serverservice/serverclass.h"

#include <filesystem>

#include "common/digests.h"
#include "common/processsettings.h"

const char* const ServerWindowClass = "ZANTHDORVEX";
const char* const ControlWindowClass = "ZANTHSSORVIC";
const char* const AdminWindowClass = "ZanthQuorvelAdminClass";

std::string ServerInstanceClass() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::weakly_canonical(GetProgramFolder(), error);
    std::string text = (error ? GetProgramFolder() : folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::string(ServerWindowClass) + "-" + Md5Hex(text).substr(0, 16);
}
