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

} // namespace

ReadArchive NewStreamReader() {
    ReadArchive reader(archive_read_new(), archive_read_free);
    archive_read_support_format_raw(reader.get());
    SupportDecoders(reader.get());
    return reader;
}

// Not mtree (its entries name files here) nor raw (anything at all).
ReadArchive NewArchiveReader() {
    ReadArchive reader(archive_read_new(), archive_read_free);
    SupportDecoders(reader.get());
    archive_read_support_format_7zip(reader.get());
    archive_read_support_format_ar(reader.get());
    archive_read_support_format_cab(reader.get());
    archive_read_support_format_cpio(reader.get());
    archive_read_support_format_iso9660(reader.get());
    archive_read_support_format_lha(reader.get());
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_warc(reader.get());
    archive_read_support_format_xar(reader.get());
    archive_read_support_format_zip(reader.get());
    return reader;
}
