#pragma once

// Files the tool hands to the desktop (a log's text, a queued message): written into a folder
// of the process's own under the temporary folder (mode 0700, each file created anew with
// mode 0600), which is removed when the tool ends. The desktop's program is reached through
// an interface that tests replace.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>
#include <string_view>

class IDesktopOpener {
  public:
    virtual ~IDesktopOpener() = default;
    // Opens the file with the program the desktop associates with its kind; false when no
    // program could be started for it.
    virtual bool OpenFile(const QString& path) = 0;
};
// The process-wide opener (not owned); nullptr: the desktop's own.
void SetDesktopOpener(IDesktopOpener* opener);
IDesktopOpener& DesktopOpener();
// Opens the file through the opener; when that fails, tells the administrator so, with the
// file's full path, so that it can be opened by hand.
void OpenWithDesktop(QWidget* parent, const QString& path);

// The private folder, made on first use; empty when it cannot be made.
std::filesystem::path PrivateTempFolder();
// Removes the folder with its files now (it is removed at exit anyway).
void RemovePrivateTempFolder();
// Writes the bytes to a new file of that bare name in the private folder, replacing one of an
// earlier call. Returns its path, or an empty text when the name is not a plain file name or
// the file could not be written whole (nothing is left then).
QString WritePrivateTempFile(const std::string& name, std::string_view bytes);
