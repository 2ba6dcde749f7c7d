// ArchiveReader: the members of a tar (plain, gzip, bzip2 or xz) or zip archive, one after the
// other, straight from the compressed stream through libarchive: nothing is unpacked to disk
// and only one member is held in memory at a time.
#ifndef VEXODB_TOOL_ARCHIVE_READER_H
#define VEXODB_TOOL_ARCHIVE_READER_H

#include <string>

struct archive;

namespace vexodb_cli {

// True when the file name ends like an archive the reader takes: .tar, .tar.gz, .tgz,
// .tar.bz2, .tbz2, .tar.xz, .txz or .zip.
bool IsArchiveName(const std::string& path);

class ArchiveReader {
 public:
  // Throws CommandError when the file cannot be opened as an archive.
  explicit ArchiveReader(const std::string& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  struct Member {
    std::string name;    // path inside the archive, "rock/12345678"
    std::string bytes;   // contents; empty when tooLarge
    bool tooLarge = false;
    long long size = 0;  // size the archive gives for the member
  };

  // The next regular file; false at the end. Directories and links are passed over.
  // Throws CommandError when the archive is damaged past the members read so far.
  bool Next(Member* member, size_t maxBytes);

  // Bytes of the archive file consumed so far, and its size (for a progress bar).
  long long consumed() const;
  long long size() const { return size_; }

 private:
  std::string path_;
  struct archive* a_;
  long long size_ = 0;
};

}  // namespace vexodb_cli

#endif
