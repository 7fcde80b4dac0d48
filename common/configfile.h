#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/locks.h"
#include "common/xmldoc.h"

// The file's whole content, byte for byte; "" when it cannot be opened.
std::string ReadFileText(const std::filesystem::path& path);

// Replaces the file atomically: the text goes to a temporary file in the same
// folder, is flushed to disk and renamed over the target, so a crash leaves
// either the old or the new file. With backup, "<path>.bak" then holds the
// previous version. A configuration store or a file that holds secrets is
// written 0600, whatever mode it had. False when nothing was replaced.
bool WriteFileText(const std::filesystem::path& path, std::string_view text, bool withBackup);

// Whether a configuration file (by its name) holds secrets, so that only its
// owner may read it.
bool IsSecretConfigFile(std::string_view fileName);
// Whether a file is a configuration store (".cfg") or its backup: the
// domains, groups and rules it holds are the server's user's alone.
bool IsConfigStoreFile(std::string_view fileName);

// The process-wide parsed copy of one configuration file, shared by all store
// objects of that file, and the Load and Save every store runs on its own
// working document. Stores that are not CConfigFile classes keep their path,
// document and reloaded flag themselves and call these.
class CSharedConfigFile {
  public:
    // How a forced load sets the stamp: from the file (the usual), or keep
    // the old one so the next plain load reads the file again.
    enum class ForcedStamp { FromFile, KeepOld };

    // The shared copy of the file at this full path; its lock is the
    // CConfigMutex of the file's bare name.
    static CSharedConfigFile& Get(const std::filesystem::path& path);

    const std::filesystem::path& GetPath() const { return m_path; }

    // Replaces own with the shared copy, and reads the file when forced or
    // when it changed since the copy was parsed. True when own holds a well
    // formed document. reloaded is set when the file was read.
    bool Load(CXmlDoc& own, bool force, bool& reloaded, ForcedStamp forcedStamp = ForcedStamp::FromFile);
    // Writes own's text (with backup) and makes it the shared copy. An empty
    // document is not written.
    bool Save(CXmlDoc& own);

    explicit CSharedConfigFile(std::filesystem::path path);

  private:
    std::filesystem::path m_path;
    CConfigMutex& m_mutex;
    CCriticalLock m_lock;
    CXmlDoc m_shared;
    std::filesystem::file_time_type m_stamp{};
};

// Holds a configuration file's lock for a whole change, so that a writer in
// another thread or process cannot slip in between this load and this save.
// The lock is re-entrant, so Load and Save still work inside:
//
//     bool CDomainConfig::AddDomain(const DomainRecord& domain) {
//         CConfigEdit edit("domain.cfg");
//         if (!Load(true))          // always force: the file may have moved
//             ...;
//         ...change the document...
//         return Save();
//     }
class CConfigEdit {
  public:
    // A bare file name or a full path: the lock is named by the file name.
    explicit CConfigEdit(const std::filesystem::path& file);
    ~CConfigEdit();
    CConfigEdit(const CConfigEdit&) = delete;
    CConfigEdit& operator=(const CConfigEdit&) = delete;

  private:
    CConfigMutex& m_mutex;
};

// Base of the stores of one configuration file in the program folder.
class CConfigFile {
  public:
    virtual ~CConfigFile() = default;
    virtual bool Load(bool force = false);
    virtual bool Save();
    virtual bool WasReloaded() const { return m_reloaded; }
    virtual CXmlDoc* GetDoc() { return &m_doc; }

    const std::filesystem::path& GetPath() const { return m_shared.GetPath(); }

  protected:
    // fileName is joined to the program folder as it is now.
    explicit CConfigFile(std::string_view fileName);
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    CXmlDoc m_doc;

  private:
    CSharedConfigFile& m_shared;
    bool m_reloaded = false;
};
