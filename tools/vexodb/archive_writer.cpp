/*
 * Writes discs as xmcd texts to a folder or to an archive behind one XmcdSink interface, with
 * OpenXmcdSink choosing by the file name. Discs go through Write one at a time, and Finish must
 * come last: for an archive it writes the closing part and reports an error met there. Failures
 * that either sink detects are thrown as CommandError.
 */
#include "archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include "archive_reader.h"
#include "disc_id.h"
#include "format.h"
#include "session.h"
#include "xmcd.h"
#include "xmcd_folder.h"

namespace vexodb_cli {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class FolderSink : public XmcdSink {
 public:
  explicit FolderSink(const std::string& dir) : folder_(dir, false) {}
  void Write(DiscData& disc) override {
    std::string why;
    const XmcdFolder::Outcome outcome = folder_.Write(disc, &why);
    if (outcome == XmcdFolder::kKept || outcome == XmcdFolder::kRefused) {
      throw CommandError(why + "; generate into an empty folder");
    }
  }
  void Finish() override {}

 private:
  XmcdFolder folder_;
};

class ArchiveSink : public XmcdSink {
 public:
  explicit ArchiveSink(const std::string& path) : path_(path), a_(archive_write_new()) {
    if (a_ == nullptr) throw CommandError(path + ": out of memory");
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int r = ARCHIVE_OK;
    // The ending decides the format: zip compresses by itself, while tar gets a filter by its last
    // part, so "dump.tar.gz" and "dump.TGZ" both use gzip and a plain ".tar" gets none.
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

  // Also frees the handle when an exception ends the writing early. An error could not be reported
  // from here, so Finish closes the archive explicitly and checks the result.
  ~ArchiveSink() override {
    if (a_ != nullptr) archive_write_free(a_);
  }

  void Write(DiscData& disc) override {
    const std::string text = FormatXmcd(disc);
    const std::string name = CategoryName(disc.code) + "/" + HexKey(disc.hashKey);
    struct archive_entry* entry = archive_entry_new();
    if (entry == nullptr) Fail("out of memory");
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size is part of the header, which goes out before the data, so the whole text has to be
    // formatted first.
    archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
    archive_entry_set_mtime(entry, std::time(nullptr), 0);
    const bool ok = archive_write_header(a_, entry) == ARCHIVE_OK &&
                    archive_write_data(a_, text.data(), text.size()) == static_cast<la_ssize_t>(text.size());
    // The entry is freed before Fail can throw, since nothing else owns it; the error text belongs
    // to a_ and is still available.
    archive_entry_free(entry);
    if (!ok) Fail("cannot write " + name);
  }

  void Finish() override {
    if (archive_write_close(a_) != ARCHIVE_OK) Fail("cannot finish the archive");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    const char* why = archive_error_string(a_);
    throw CommandError(path_ + ": " + what + (why ? std::string(": ") + why : std::string()));
  }

  std::string path_;
  struct archive* a_;
};

}  // namespace

std::unique_ptr<XmcdSink> OpenXmcdSink(const std::string& path) {
  if (IsArchiveName(path)) return std::unique_ptr<XmcdSink>(new ArchiveSink(path));
  return std::unique_ptr<XmcdSink>(new FolderSink(path));
}

}  // namespace vexodb_cli
