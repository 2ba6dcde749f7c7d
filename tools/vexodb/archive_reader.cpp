/*
 * Wraps a libarchive read handle: the constructor opens the file with the tar and zip formats and
 * three compression filters enabled, and Next moves the handle forward to a regular file and
 * copies its contents out. There is no way back to an earlier member, and the rest of one left
 * half read is skipped by the following header call. The size limit is checked against the
 * declared size and again while reading, so a wrong or absent size cannot make the contents grow
 * beyond it.
 */
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "session.h"

namespace vexodb_cli {
namespace {

// Lowers the letters of text but not those of suffix, so suffixes must be given in lower case:
// "DUMP.TGZ" matches ".tgz".
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  if (text.size() < s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = text[text.size() - s.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != s[i]) return false;
  }
  return true;
}

const size_t kBlockBytes = 1 << 16;

}  // namespace

bool IsArchiveName(const std::string& path) {
  for (const char* s : {".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz", ".zip"}) {
    if (EndsWith(path, s)) return true;
  }
  return false;
}

ArchiveReader::ArchiveReader(const std::string& path) : path_(path), a_(archive_read_new()) {
  if (a_ == nullptr) throw CommandError(path + ": out of memory");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) size_ = static_cast<long long>(st.st_size);
  archive_read_support_filter_gzip(a_);
  archive_read_support_filter_bzip2(a_);
  archive_read_support_filter_xz(a_);
  archive_read_support_format_tar(a_);
  archive_read_support_format_gnutar(a_);
  archive_read_support_format_zip(a_);
  if (archive_read_open_filename(a_, path.c_str(), kBlockBytes) != ARCHIVE_OK) {
    std::string why = archive_error_string(a_) ? archive_error_string(a_) : "cannot open";
    // The destructor does not run when a constructor throws, so the handle is freed here, after
    // its error text has been copied.
    archive_read_free(a_);
    a_ = nullptr;
    throw CommandError(path + ": " + why);
  }
}

ArchiveReader::~ArchiveReader() {
  if (a_ != nullptr) archive_read_free(a_);
}

// Filter -1 is the one nearest the file, so this counts bytes as they are on disk, comparable with
// size().
long long ArchiveReader::consumed() const { return static_cast<long long>(archive_filter_bytes(a_, -1)); }

bool ArchiveReader::Next(Member* member, size_t maxBytes) {
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return false;
    if (r < ARCHIVE_WARN) {
      throw CommandError(path_ + ": damaged archive: " +
                         (archive_error_string(a_) ? archive_error_string(a_) : "unreadable header"));
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(entry);
    member->name = name != nullptr ? name : "";
    // An unknown size becomes -1, which passes the check below and leaves the limit to the read
    // loop.
    member->size = archive_entry_size_is_set(entry) ? static_cast<long long>(archive_entry_size(entry)) : -1;
    member->bytes.clear();
    member->tooLarge = false;
    if (member->size > static_cast<long long>(maxBytes)) {
      member->tooLarge = true;
      return true;  // the next header skips the data
    }
    char buffer[16384];
    for (;;) {
      la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        throw CommandError(path_ + ": damaged archive in " + member->name + ": " +
                           (archive_error_string(a_) ? archive_error_string(a_) : "unreadable data"));
      }
      if (member->bytes.size() + static_cast<size_t>(n) > maxBytes) {
        member->tooLarge = true;
        member->bytes.clear();
        return true;
      }
      member->bytes.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
}

}  // namespace vexodb_cli
