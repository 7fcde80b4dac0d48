#include "common/folders.h"

#include <system_error>

namespace fs = std::filesystem;

bool EnsureDirectory(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directory(folder, ec);
    return fs::is_directory(folder, ec);
}

bool DeleteDirectoryTree(const fs::path& folder) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory)
        return false;
    // A folder without write permission would keep its entries.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    bool ok = true;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        ok = false;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        std::error_code entryEc;
        if (it->symlink_status(entryEc).type() == fs::file_type::directory) {
            ok &= DeleteDirectoryTree(entry);
        } else {
            fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                            entryEc);
            entryEc.clear();
            if (!fs::remove(entry, entryEc))
                ok = false;
        }
    }
    if (ec)
        ok = false;
    std::error_code rmEc;
    if (!fs::remove(folder, rmEc))
        ok = false;
    return ok;
}

bool CopyDirectoryTree(const fs::path& source, const fs::path& target) {
    if (!EnsureDirectory(target))
        return false;
    bool ok = true;
    std::error_code ec;
    fs::directory_iterator it(source, ec), end;
    if (ec)
        return false;
    for (; !ec && it != end; it.increment(ec)) {
        fs::path to = target / it->path().filename();
        std::error_code entryEc;
        fs::file_status status = it->symlink_status(entryEc);
        if (status.type() == fs::file_type::directory) {
            ok &= CopyDirectoryTree(it->path(), to);
        } else if (status.type() == fs::file_type::symlink) {
            fs::remove(to, entryEc);
            entryEc.clear();
            fs::copy_symlink(it->path(), to, entryEc);
            ok &= !entryEc;
        } else {
            ok &= fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, entryEc) && !entryEc;
        }
    }
    return ok && !ec;
}
