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
// The caller gives each category and DISCID once, as a dump holds them.
std::unique_ptr<XmcdSink> OpenXmcdSink(const std::string& path);

}  // namespace vexodb_cli

#endif
