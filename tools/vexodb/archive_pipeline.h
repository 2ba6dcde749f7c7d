// ArchivePipeline: the members of a dump archive, decompressed and parsed as xmcd on a thread
// of its own while the caller stores the discs before them, so that an import pays for the
// larger of the two costs instead of their sum. The thread touches no database; a bounded
// queue between the two keeps memory to a few hundred discs.
#ifndef VEXODB_TOOL_ARCHIVE_PIPELINE_H
#define VEXODB_TOOL_ARCHIVE_PIPELINE_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "archive_reader.h"
#include "xmcd.h"

namespace vexodb_cli {

struct ParsedMember {
  std::string name;        // path inside the archive
  bool usable = false;     // parsed; else problem says why not
  XmcdDisc parsed;         // the disc, its category from the member's folder
  XmcdProblem problem;
  int revision = 0;        // "# Revision:" of the member
  long long consumed = 0;  // archive bytes read up to this member
};

// The category code of a member "…/CATEGORY/DISCID": the folder that holds it.
int CategoryOfMember(const std::string& name);

class ArchivePipeline {
 public:
  // Opens the archive (throws CommandError when it cannot be) and starts reading.
  explicit ArchivePipeline(const std::string& path);
  // Stops reading and waits for the thread.
  ~ArchivePipeline();
  ArchivePipeline(const ArchivePipeline&) = delete;
  ArchivePipeline& operator=(const ArchivePipeline&) = delete;

  // The next member in archive order; false at the end. Throws CommandError once the members
  // before damage in the archive have all been handed out.
  bool Next(ParsedMember* member);
  long long size() const { return reader_.size(); }

 private:
  void Run();

  ArchiveReader reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ParsedMember> queue_;
  bool done_ = false;
  bool stop_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace vexodb_cli

#endif
