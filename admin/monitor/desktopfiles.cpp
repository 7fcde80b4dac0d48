#include "admin/monitor/desktopfiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <mutex>

#include "admin/frame/messages.h"
#include "common/safepath.h"
#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {

class CShellOpener : public IDesktopOpener {
  public:
    bool OpenFile(const QString& path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

IDesktopOpener* g_opener = nullptr;

// The folder lives as long as the process: its destructor runs when the tool ends.
class CPrivateTempFolder {
  public:
    ~CPrivateTempFolder() { Remove(); }
    fs::path Get() {
        std::lock_guard hold(m_lock);
        if (m_path.empty()) {
            std::string pattern = (fs::path(QDir::tempPath().toStdString()) / "dorvex-admin-XXXXXX").string();
            if (::mkdtemp(pattern.data())) // made with mode 0700
                m_path = pattern;
        }
        return m_path;
    }
    void Remove() {
        std::lock_guard hold(m_lock);
        if (m_path.empty())
            return;
        std::error_code error;
        fs::remove_all(m_path, error);
        m_path.clear();
    }

  private:
    std::mutex m_lock;
    fs::path m_path;
};

CPrivateTempFolder& Folder() {
    static CPrivateTempFolder folder;
    return folder;
}

} // namespace

void SetDesktopOpener(IDesktopOpener* opener) {
    g_opener = opener;
}

IDesktopOpener& DesktopOpener() {
    static CShellOpener shell;
    return g_opener ? *g_opener : shell;
}

void OpenWithDesktop(QWidget* parent, const QString& path) {
    if (!DesktopOpener().OpenFile(path))
        AdminMessage(parent, AdminTr(AdminText::NoOpener).arg(path), QMessageBox::Warning);
}

fs::path PrivateTempFolder() {
    return Folder().Get();
}

void RemovePrivateTempFolder() {
    Folder().Remove();
}

QString WritePrivateTempFile(const std::string& name, std::string_view bytes) {
    if (!IsPlainFileName(name))
        return {};
    const fs::path folder = PrivateTempFolder();
    if (folder.empty())
        return {};
    const std::optional<fs::path> path = SafeJoin(folder, name);
    if (!path)
        return {};
    // A file of an earlier open goes first, so the new one is always created by us.
    ::unlink(path->c_str());
    CFileDescriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        return {};
    if (!WriteAll(file.Get(), bytes) || !file.Close()) {
        ::unlink(path->c_str());
        return {};
    }
    return QString::fromStdString(path->string());
}
