#include "server/outside/archivereaders.h"

#include <archive.h>

namespace {

void SupportDecoders(struct archive* reader) {
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_filter_lzma(reader);
    archive_read_support_filter_lzip(reader);
    archive_read_support_filter_zstd(reader);
    archive_read_support_filter_lz4(reader);
    archive_read_support_filter_compress(reader);
    archive_read_support_filter_rpm(reader);
}

// Not mtree (its entries name files here).
void SupportArchives(struct archive* reader) {
    archive_read_support_format_7zip(reader);
    archive_read_support_format_ar(reader);
    archive_read_support_format_cab(reader);
    archive_read_support_format_cpio(reader);
    archive_read_support_format_iso9660(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_warc(reader);
    archive_read_support_format_xar(reader);
    archive_read_support_format_zip(reader);
}

} // namespace

ReadArchive NewStreamReader() {
    ReadArchive reader(archive_read_new(), archive_read_free);
    archive_read_support_format_raw(reader.get());
    SupportDecoders(reader.get());
    return reader;
}

ReadArchive NewArchiveReader() {
    ReadArchive reader(archive_read_new(), archive_read_free);
    SupportDecoders(reader.get());
    SupportArchives(reader.get());
    return reader;
}

// Raw bids lowest and comes last: it takes only what no archive format takes.
ReadArchive NewProbeReader() {
    ReadArchive reader(archive_read_new(), archive_read_free);
    SupportDecoders(reader.get());
    SupportArchives(reader.get());
    archive_read_support_format_raw(reader.get());
    return reader;
}
