// tar.gz archives built in memory with libarchive's writer, members exactly
// as given (absolute paths, "..", links and devices included), for the
// updater's archive checks.
#pragma once

#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace talvane::testing {

// Describes archive members and packs them, in the given order, into a gzip-compressed tar held in
// a string. Each member becomes one libarchive entry whose kind decides which fields count:
// content for files, target for both sorts of link. Paths and targets go to the writer without any
// check here, so hostile names can be built.
struct TarMember {
  enum Kind { File, Directory, Symlink, Hardlink, Fifo } kind = File;
  std::string path;
  std::string content;  // files
  std::string target;   // links
  int mode = 0644;
};

inline std::string make_tar_gz(const std::vector<TarMember>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        // Reporting the full size tells libarchive that the whole block was taken.
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case TarMember::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The header carries the size, so it must be set before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case TarMember::Directory: archive_entry_set_filetype(e, AE_IFDIR); break;
      case TarMember::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.target.c_str());
        break;
      case TarMember::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        // A hard link is a regular entry with a link target; it gets no data of its own.
        archive_entry_set_hardlink(e, m.target.c_str());
        break;
      case TarMember::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    archive_write_header(a, e);
    if (m.kind == TarMember::File) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the compressor and the end of the archive into `out`, so it must precede the
  // return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace talvane::testing
