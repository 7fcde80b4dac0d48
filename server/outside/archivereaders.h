// The libarchive readers that take attachments apart by their content: every
// archive format and every decoder built into the library, none that starts
// an outside program and none whose entries name files on this machine.
#pragma once

#include <memory>

struct archive;

using ReadArchive = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Compressed streams, each read as one entry of raw data.
ReadArchive NewStreamReader();
// Archives, under any of the compressions above.
ReadArchive NewArchiveReader();
// Both at once: an archive when one is found, else the data as one raw entry,
// decoded when it is a compressed stream.
ReadArchive NewProbeReader();
