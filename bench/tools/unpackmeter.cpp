// Takes a message apart and measures its files as the virus check does
// before its scan (for bench/virus_forms.py): prints the verdict, the
// largest temporary file written, and why. With "unpack" it also writes out
// what the files hold, as the check does with extractattach 1.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/configfile.h"
#include "server/queue/content/viruscheck.h"
#include "server/queue/store/workfolder.h"

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "unpack") == 0)) {
        std::fprintf(stderr, "usage: unpackmeter work-folder message.eml [unpack]\n");
        return 2;
    }
    std::filesystem::path work = argv[1];
    std::vector<MimeLeaf> files;
    bool whole = CollectScanFiles(ReadFileText(argv[2]), files);
    CUnpackMeter meter(ScannerUnpackLimits(), work);
    UnpackedSize verdict = whole ? UnpackedSize::Fits : UnpackedSize::TooDeep;
    for (size_t i = 0; i < files.size() && verdict == UnpackedSize::Fits; ++i) {
        std::filesystem::path path = UniquePartPath(work, files[i].name, i);
        if (!WriteNewBinaryFile(path, files[i].content))
            return 1;
        std::vector<std::filesystem::path> written;
        verdict = argc == 4 ? meter.Unpack(path, written) : meter.Measure(path);
    }
    std::printf("%s\t%llu\t%s\n", verdict == UnpackedSize::Fits ? "fits" : "unscannable",
                static_cast<unsigned long long>(meter.PeakTemporaryBytes()), meter.Reason().c_str());
    return 0;
}
