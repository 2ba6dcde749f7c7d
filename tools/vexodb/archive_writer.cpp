#include "archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <unordered_set>

#include "archive_reader.h"
#include "disc_id.h"
#include "format.h"
#include "session.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class FolderSink : public XmcdSink {
 public:
  explicit FolderSink(const std::string& dir) : dir_(dir) {}
  void Write(DiscData& disc) override { WriteXmcdFile(dir_, disc); }
  void Finish() override {}

 private:
  std::string dir_;
};

class ArchiveSink : public XmcdSink {
 public:
  explicit ArchiveSink(const std::string& path) : path_(path), a_(archive_write_new()) {
    if (a_ == nullptr) throw CommandError(path + ": out of memory");
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int r = ARCHIVE_OK;
    if (EndsWith(lower, ".zip")) {
      r = archive_write_set_format_zip(a_);
    } else {
      r = archive_write_set_format_pax_restricted(a_);
      if (r == ARCHIVE_OK) {
        if (EndsWith(lower, ".gz") || EndsWith(lower, ".tgz")) r = archive_write_add_filter_gzip(a_);
        else if (EndsWith(lower, ".bz2") || EndsWith(lower, ".tbz2") || EndsWith(lower, ".tbz")) r = archive_write_add_filter_bzip2(a_);
        else if (EndsWith(lower, ".xz") || EndsWith(lower, ".txz")) r = archive_write_add_filter_xz(a_);
      }
    }
    if (r != ARCHIVE_OK || archive_write_open_filename(a_, path.c_str()) != ARCHIVE_OK) Fail("cannot write");
  }

  ~ArchiveSink() override {
    if (a_ != nullptr) archive_write_free(a_);
  }

  void Write(DiscData& disc) override {
    // Made-up discs of few tracks share their few possible ids; when one is taken in every
    // category, the disc is made a second longer, which gives it another id.
    const int categories = static_cast<int>(Categories().size());
    for (;;) {
      int tries = 0;
      for (; tries < categories && !names_.insert(NameKey(disc)).second; ++tries) {
        disc.code = (disc.code + 1) % categories;
        for (TrackData& t : disc.tracks) t.code = disc.code;
      }
      if (tries < categories) break;
      std::vector<int> starts;
      for (const TrackData& t : disc.tracks) starts.push_back(t.value1);
      std::string why;
      ++disc.value2;
      if (!DiscIdFromLength(starts, disc.value2, &disc.hashKey, &why)) throw CommandError(path_ + ": " + why);
    }
    const std::string text = FormatXmcd(disc);
    const std::string name = CategoryName(disc.code) + "/" + HexKey(disc.hashKey);
    struct archive_entry* entry = archive_entry_new();
    if (entry == nullptr) Fail("out of memory");
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
    archive_entry_set_mtime(entry, std::time(nullptr), 0);
    const bool ok = archive_write_header(a_, entry) == ARCHIVE_OK &&
                    archive_write_data(a_, text.data(), text.size()) == static_cast<la_ssize_t>(text.size());
    archive_entry_free(entry);
    if (!ok) Fail("cannot write " + name);
  }

  void Finish() override {
    if (archive_write_close(a_) != ARCHIVE_OK) Fail("cannot finish the archive");
  }

 private:
  static unsigned long long NameKey(const DiscData& d) {
    return (static_cast<unsigned long long>(d.hashKey) << 8) | static_cast<unsigned>(d.code & 0xFF);
  }

  [[noreturn]] void Fail(const std::string& what) {
    const char* why = archive_error_string(a_);
    throw CommandError(path_ + ": " + what + (why ? std::string(": ") + why : std::string()));
  }

  std::string path_;
  struct archive* a_;
  std::unordered_set<unsigned long long> names_;
};

}  // namespace

std::unique_ptr<XmcdSink> OpenXmcdSink(const std::string& path) {
  if (IsArchiveName(path)) return std::unique_ptr<XmcdSink>(new ArchiveSink(path));
  return std::unique_ptr<XmcdSink>(new FolderSink(path));
}

}  // namespace vexodb_cli
