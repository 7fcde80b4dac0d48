// The mailbox store on disk: one directory per folder, one file per message,
// and mailbox.dat with each folder's UID counters and subscription mark.
//
// Message file names: base ",S=" size [ "." uid [ "." letters ] ]. The base
// never changes once a file is written, so "base,S=size" (StableMessageId)
// names a message for its whole life while the UID and flag letters change.
// Letters: none = new (recent), U unseen, S seen, D deleted, R answered,
// F flagged, T draft.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One folder's section of mailbox.dat.
struct FolderInfo {
    std::int32_t uidNext = 0;
    std::int32_t uidValidity = 0;
    std::uint8_t subscribed = 0;
};

// Highest UID a message may carry.
inline constexpr std::int32_t MaxMessageUid = 2147483647;

// Fills info from the folder's section (folder names compare without case);
// a missing file or section gives 0, 0, not subscribed. Always true.
bool ReadFolderInfo(const std::filesystem::path& datPath, std::string_view folder, FolderInfo& info);
// Replaces the folder's section (moved to the end of the file). A uidValidity
// or uidNext that is not positive becomes the current time or 1, in info too.
// False when the file could not be written.
bool WriteFolderInfo(const std::filesystem::path& datPath, std::string_view folder, FolderInfo& info);
// Removes the folder's section; true when the file was written.
bool DeleteFolderSection(const std::filesystem::path& datPath, std::string_view folder);
// Section names in file order, as stored (lower case). With publicOnly only
// names of two or more characters that begin with "@".
void ListFolderSections(const std::filesystem::path& datPath, std::vector<std::string>& names,
                        bool publicOnly);
// Takes the folder's next UID and stores the one after it, holding the file's
// lock from read to write. 0 when the new value could not be stored, so no
// UID is ever handed out twice.
std::int32_t AllocateUid(const std::filesystem::path& datPath, std::string_view folder);

// Returns the flag letters; size and uid get the numbers (0 when absent or not a number).
std::string ParseMessageFileName(std::string_view name, std::int64_t& size, std::int32_t& uid);

// The part of a name that stays the same for the message's life: with
// ",S=" the name up to the first "." after it, otherwise the name up to its
// last "." (unless that is the first character). Also the POP3 UIDL value.
std::string StableMessageId(std::string_view name);
// The current name in folderDir of the message that was called `name`: the
// name itself when that file exists, else the file with the same stable id.
std::optional<std::string> FindMessageFile(const std::filesystem::path& folderDir, std::string_view name);

// Renames folderDir/name so that it carries uid; a taken name makes it try
// uid + 1, up to 30 tries. True with name and uid set to what was used.
bool RenameWithUid(const std::filesystem::path& folderDir, std::string& name, std::int32_t& uid);
// The name with its UID field set to uid; letters stay.
std::string MakeCopyFileName(std::string_view name, std::int32_t uid);
// A new unique name for a message stored with a UID (time.random.thread,S=size.uid[.letters]).
std::string MakeAppendFileName(std::uint64_t size, std::int32_t uid, std::string_view letters = {});
// A new unique name for a delivered message, without UID (time.random.thread,S=size).
std::string MakeDeliveryFileName(std::uint64_t size);

// The letter operations change the name only; the caller renames the file.
void AddFlagLetter(std::string& name, char letter);    // moves a present letter to the end
void RemoveFlagLetter(std::string& name, char letter); // every occurrence
void SetFlagLetters(std::string& name, std::string_view letters);

// Stores a message (already in wire form) under folderDir with a fresh
// delivery name: written to a hidden temporary file and renamed, so readers
// never see half a message. Returns the new name, or nullopt on failure.
std::optional<std::string> StoreMessageFile(const std::filesystem::path& folderDir,
                                            std::string_view wireText);
