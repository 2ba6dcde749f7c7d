/*
 * A worker thread reads and parses members and puts them in a queue that Next drains on the
 * caller's thread. One mutex guards the queue, the two flags and the error text, and one condition
 * variable wakes either side: for a new member, for freed room, or for the end. Reading and
 * parsing happen outside the lock, so they do not hold up a caller taking members already queued.
 */
#include "archive_pipeline.h"

#include "archive_import.h"
#include "disc_model.h"
#include "session.h"

namespace vexodb_cli {
namespace {

const size_t kMaxMemberBytes = 1 << 20;
const size_t kQueueDepth = 256;

}  // namespace

int CategoryOfMember(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return 255;
  // In "dump/rock/12345678" the category is what lies between the last two slashes, "rock". The
  // test for 0 keeps slash - 1 from wrapping around.
  size_t start = slash == 0 ? std::string::npos : name.find_last_of('/', slash - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return CategoryCode(name.substr(start, slash - start));
}

ArchivePipeline::ArchivePipeline(const std::string& path) : reader_(path), thread_([this]() { Run(); }) {}

ArchivePipeline::~ArchivePipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ArchivePipeline::Run() {
  std::string error;
  try {
    ArchiveReader::Member m;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      if (!reader_.Next(&m, kMaxMemberBytes)) break;
      ParsedMember p;
      p.name = m.name;
      p.consumed = reader_.consumed();
      if (m.tooLarge) {
        p.problem.reason = "too large for an xmcd file (" + std::to_string(m.size) + " bytes)";
      } else {
        p.usable = ParseXmcd(m.bytes, CategoryOfMember(m.name), &p.parsed, &p.problem);
        p.revision = RevisionOfXmcd(m.bytes);
      }
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this]() { return stop_ || queue_.size() < kQueueDepth; });
      if (stop_) break;
      queue_.push_back(std::move(p));
      changed_.notify_all();
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread would end the process, so its text is handed to Next, which
    // throws it once the queue is empty.
    error = e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = error;
  done_ = true;
  changed_.notify_all();
}

bool ArchivePipeline::Next(ParsedMember* member) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this]() { return !queue_.empty() || done_; });
  if (!queue_.empty()) {
    *member = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
  }
  if (!error_.empty()) {
    std::string error;
    error.swap(error_);
    throw CommandError(error);
  }
  return false;
}

}  // namespace vexodb_cli
