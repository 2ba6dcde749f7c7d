// Writing xmcd descriptions out in the dump layout (CATEGORY/DISCID): XmcdSink is where
// 'generate' puts its discs, either a folder of files or one archive streamed through
// libarchive, compressed as its name says (.tar, .tar.gz, .tar.bz2, .tar.xz, .zip).
#ifndef VEXODB_TOOL_ARCHIVE_WRITER_H
#define VEXODB_TOOL_ARCHIVE_WRITER_H

#include <memory>
#include <string>

#include "disc_model.h"

namespace vexodb_cli {

class XmcdSink {
 public:
  virtual ~XmcdSink() {}
  // Writes one disc; throws CommandError on failure.
  virtual void Write(DiscData& disc) = 0;
  // Finishes the output (the archive's trailer); throws CommandError on failure.
  virtual void Finish() = 0;
};

// An archive sink when path has an archive's name (see IsArchiveName), else a folder sink.
// In an archive every member name is unique, as in a dump: a disc whose id is taken in its
// category is moved to the next category where it is free (with its tracks), and one whose id
// is taken in every category is made a second longer until it has an id that is free.
std::unique_ptr<XmcdSink> OpenXmcdSink(const std::string& path);

}  // namespace vexodb_cli

#endif
