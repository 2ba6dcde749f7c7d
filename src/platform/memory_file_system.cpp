#include "platform/memory_file_system.h"

#if defined(VEXODB_TESTING)

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/posix_file.h"

namespace vdb {

struct MemoryFileSystem::File {
  std::string name;
  std::shared_ptr<std::string> bytes;  // shared with snapshots until written
  bool held = false;
  bool touched = false;  // listed in touched_
};

struct MemoryFileSystem::Handle {
  std::shared_ptr<File> file;  // null for a free slot
  MemoryFileSystem* owner = nullptr;  // the file system that opened it, while it lives
  bool canRead = false;
  bool canWrite = false;
};

class MemoryFileSystem::Snapshot {
 public:
  std::string prefix;  // the directory, with a separator at the end
  PathTable<std::shared_ptr<std::string>> files;
};

MemoryFileSystem* MemoryFileSystem::installed_ = nullptr;

// Open memory files of every file system, by handle - kFirstHandle; freed slots are reused.
// Never freed: a handle may outlive the file system that opened it.
struct MemoryFileSystem::HandleTable {
  std::vector<Handle> handles;
  std::vector<int> freeSlots;
};
MemoryFileSystem::HandleTable* MemoryFileSystem::table_ = nullptr;

MemoryFileSystem::~MemoryFileSystem() {
  if (installed_ == this) installed_ = nullptr;
  if (table_ == nullptr) return;
  for (Handle& handle : table_->handles) {
    if (handle.owner == this) handle.owner = nullptr;
  }
}

void MemoryFileSystem::Install(MemoryFileSystem* fs) { installed_ = fs; }

bool MemoryFileSystem::Normalize(const char* path, std::string* out, size_t* hash) {
  char kept[PATH_MAX];
  size_t n = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (i + 1 >= PATH_MAX) return false;
    char c = path[i] == '\\' ? '/' : path[i];
    if (c == '/' && n > 0 && kept[n - 1] == '/') continue;
    kept[n++] = c;
  }
  out->assign(kept, n);  // keeps the room of the longest path so far
  if (hash != nullptr) *hash = PathHash::Of(kept, n);
  return true;
}

namespace {

// Per unit of word, 0x80 where the unit is 0, else 0.
uint64_t ZeroUnits(uint64_t word) {
  const uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

}  // namespace

// Eight units at a time, since the library opens a path (written with backslashes) at every
// use of a file.
bool MemoryFileSystem::NormalizeShort(const char* path, char* out, size_t* size, size_t* hash) {
  const size_t n = std::strlen(path);
  if (n >= kShortPath) return false;
  const uint64_t kEach = 0x0101010101010101ull;
  const uint64_t kBackToSlash = '\\' ^ '/';
  char previous = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = PathHash::Word(path + i);
    word ^= (ZeroUnits(word ^ (kEach * '\\')) >> 7) * kBackToSlash;
    const uint64_t slashes = ZeroUnits(word ^ (kEach * '/'));
    std::memcpy(out + i, &word, sizeof word);
    // Neighbouring units are neighbouring bytes of the word in either byte order.
    if ((slashes & (slashes >> 8)) != 0 || (previous == '/' && out[i] == '/')) return false;
    previous = out[i + 7];
  }
  for (; i < n; ++i) {
    const char c = path[i] == '\\' ? '/' : path[i];
    if (c == '/' && previous == '/') return false;
    out[i] = c;
    previous = c;
  }
  *size = n;
  *hash = PathHash::Of(out, n);
  return true;
}

std::string MemoryFileSystem::Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();  // the current directory
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void MemoryFileSystem::MakeDirectories(const std::string& path) {
  std::string name;
  if (!Normalize(path.c_str(), &name)) return;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // As on the disk, no directory is made where a file is (nor any below it).
  for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string above = name.substr(0, slash);
    if (files_.Find(above) != nullptr) return;
    directories_.insert(above);
  }
  if (!name.empty() && files_.Find(name) == nullptr) directories_.insert(name);
}

bool MemoryFileSystem::IsDirectory(const std::string& path) const {
  std::string name;
  if (!Normalize(path.c_str(), &name)) return false;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name.empty() || name == "/" || directories_.count(name) != 0;
}

bool MemoryFileSystem::PutFile(const std::string& path, std::string bytes) {
  std::string name;
  if (!Normalize(path.c_str(), &name) || name.empty() || name.back() == '/') return false;
  if (!IsDirectory(Parent(name)) || directories_.count(name) != 0) return false;
  std::shared_ptr<File>& file = files_[name];
  if (file == nullptr) file = NewFile(name);
  Touch(name, file.get());
  file->bytes = std::make_shared<std::string>(std::move(bytes));
  return true;
}

bool MemoryFileSystem::GetFile(const std::string& path, std::string* bytes) const {
  std::string name;
  if (!Normalize(path.c_str(), &name)) return false;
  const std::shared_ptr<File>* found = files_.Find(name);
  if (found == nullptr) return false;
  *bytes = *(*found)->bytes;
  return true;
}

std::vector<std::string> MemoryFileSystem::ListDirectory(const std::string& path) const {
  std::vector<std::string> names;
  std::string prefix;
  if (!Normalize(path.c_str(), &prefix)) return names;
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  files_.ForEach([&](const std::string& name, const std::shared_ptr<File>&) {
    if (name.compare(0, prefix.size(), prefix) != 0) return;
    if (name.find('/', prefix.size()) == std::string::npos) names.push_back(name.substr(prefix.size()));
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<const MemoryFileSystem::Snapshot> MemoryFileSystem::Save(const std::string& directory) const {
  auto snapshot = std::make_shared<Snapshot>();
  Normalize(directory.c_str(), &snapshot->prefix);
  if (snapshot->prefix.empty() || snapshot->prefix.back() != '/') snapshot->prefix.push_back('/');
  const std::string& prefix = snapshot->prefix;
  files_.ForEach([&](const std::string& name, const std::shared_ptr<File>& file) {
    if (name.compare(0, prefix.size(), prefix) == 0) snapshot->files[name] = file->bytes;
  });
  return snapshot;
}

// Files whose bytes are still those of the snapshot are kept as they are, so that going back
// after a run that changed a few files of many costs no allocation for the others.
void MemoryFileSystem::Restore(const Snapshot& snapshot) {
  const std::string& prefix = snapshot.prefix;
  auto inside = [&prefix](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; };
  if (restored_ == &snapshot && !touchedAll_) {
    for (const std::string& name : touched_) {
      std::shared_ptr<File>* mine = files_.Find(name);
      if (mine != nullptr) (*mine)->touched = false;
      if (!inside(name)) continue;
      const std::shared_ptr<std::string>* saved = snapshot.files.Find(name);
      if (saved == nullptr) {
        if (mine != nullptr) files_.Erase(name);
      } else if (mine != nullptr) {
        (*mine)->bytes = *saved;
        (*mine)->held = false;
      } else {
        Put(name, *saved);
      }
    }
    touched_.clear();
    return;
  }
  restored_ = &snapshot;
  touched_.clear();
  touchedAll_ = false;
  std::vector<std::string> gone;
  files_.ForEach([&](const std::string& name, const std::shared_ptr<File>& file) {
    file->touched = false;
    if (inside(name) && snapshot.files.Find(name) == nullptr) gone.push_back(name);
  });
  for (const std::string& name : gone) files_.Erase(name);
  snapshot.files.ForEach([this](const std::string& name, const std::shared_ptr<std::string>& bytes) { Put(name, bytes); });
}

void MemoryFileSystem::Put(const std::string& name, const std::shared_ptr<std::string>& bytes) {
  std::shared_ptr<File>& file = files_[name];
  if (file == nullptr) file = NewFile(name);
  file->bytes = bytes;
  file->held = false;
}

void MemoryFileSystem::Touch(const std::string& name, File* file) {
  if (touchedAll_ || (file != nullptr && file->touched)) return;
  if (touched_.size() >= 4096) {
    touchedAll_ = true;
    touched_.clear();
    return;
  }
  if (file != nullptr) file->touched = true;
  touched_.push_back(name);
}

MemoryFileSystem::Handle* MemoryFileSystem::Find(int fd) {
  if (table_ == nullptr || fd < kFirstHandle) return nullptr;
  size_t slot = static_cast<size_t>(fd - kFirstHandle);
  if (slot >= table_->handles.size() || table_->handles[slot].file == nullptr) return nullptr;
  return &table_->handles[slot];
}

std::shared_ptr<MemoryFileSystem::File> MemoryFileSystem::NewFile(const std::string& name) {
  auto file = std::make_shared<File>();
  file->name = name;
  return file;
}

std::string* MemoryFileSystem::Writable(Handle* handle) {
  if (handle->owner != nullptr) handle->owner->Touch(handle->file->name, handle->file.get());
  std::shared_ptr<std::string>& bytes = handle->file->bytes;
  if (bytes.use_count() > 1) bytes = std::make_shared<std::string>(*bytes);
  return bytes.get();
}

int MemoryFileSystem::Open(const char* path, int mode, int64_t* openedSize) {
  if (path == nullptr) return -1;
  bool canRead = mode == PosixFile::MODE_READ || mode == PosixFile::MODE_READWRITE ||
                 mode == PosixFile::MODE_CREATE_READWRITE || mode == PosixFile::MODE_REWRITE;
  bool canWrite = mode != PosixFile::MODE_READ;
  bool creates = mode == PosixFile::MODE_CREATE || mode == PosixFile::MODE_CREATE_READWRITE ||
                 mode == PosixFile::MODE_OVERWRITE || mode == PosixFile::MODE_REWRITE;
  bool empties = mode == PosixFile::MODE_CREATE || mode == PosixFile::MODE_CREATE_READWRITE;
  if (mode < PosixFile::MODE_READ || mode > PosixFile::MODE_REWRITE) return -1;
  // A short path without doubled separators (as the library's are) is looked up without a
  // copy into a string.
  char normal[kShortPath];
  size_t size = 0;
  size_t hash = 0;
  std::shared_ptr<File>* found = nullptr;
  if (NormalizeShort(path, normal, &size, &hash)) {
    if (size == 0 || normal[size - 1] == '/') return -1;
    found = files_.Find(PathView{normal, size}, hash);
  }
  if (found == nullptr) {
    std::string& name = scratch_;  // keeps its room
    if (!Normalize(path, &name, &hash) || name.empty() || name.back() == '/') return -1;
    found = files_.Find(name, hash);
  }
  // A name is a file or a directory, never both (MakeDirectories and PutFile see to it): only
  // a name that is no file needs looking for among the directories.
  if (found == nullptr) {
    const std::string& name = scratch_;
    if (directories_.count(name) != 0) return -1;  // a directory is no file
    if (!creates || !IsDirectory(Parent(name))) return -1;
    found = &files_[name];
    *found = NewFile(name);
    (*found)->bytes = std::make_shared<std::string>();
    Touch(name, found->get());
  }
  File* file = found->get();
  if (file->held) return -1;  // exclusive, and a held file is not emptied either
  if (table_ == nullptr) table_ = new HandleTable();
  int slot;
  if (!table_->freeSlots.empty()) {
    slot = table_->freeSlots.back();
    table_->freeSlots.pop_back();
  } else {
    slot = static_cast<int>(table_->handles.size());
    table_->handles.emplace_back();
  }
  Handle& handle = table_->handles[static_cast<size_t>(slot)];
  handle.file = *found;
  handle.owner = this;
  handle.canRead = canRead;
  handle.canWrite = canWrite;
  file->held = true;
  // A file counts as changed once its bytes change (Writable), not when it is opened to write:
  // rewriting what it holds leaves it as the snapshot has it.
  if (empties && !file->bytes->empty()) {
    Touch(file->name, file);
    file->bytes = std::make_shared<std::string>();
  }
  *openedSize = static_cast<int64_t>(file->bytes->size());
  return kFirstHandle + slot;
}

bool MemoryFileSystem::Close(int fd) {
  Handle* handle = Find(fd);
  if (handle == nullptr) return false;
  handle->file->held = false;
  handle->file.reset();
  table_->freeSlots.push_back(fd - kFirstHandle);
  return true;
}

bool MemoryFileSystem::Size(int fd, int64_t* size) {
  Handle* handle = Find(fd);
  if (handle == nullptr || static_cast<int64_t>(handle->file->bytes->size()) > PosixFile::kLimit) return false;
  *size = static_cast<int64_t>(handle->file->bytes->size());
  return true;
}

bool MemoryFileSystem::ReadAt(int fd, int64_t pos, void* buffer, uint32_t n) {
  Handle* handle = Find(fd);
  if (handle == nullptr || pos < 0 || pos + static_cast<int64_t>(n) > PosixFile::kLimit) return false;
  if (n == 0) return true;
  const std::string& bytes = *handle->file->bytes;
  if (!handle->canRead || pos + static_cast<int64_t>(n) > static_cast<int64_t>(bytes.size())) return false;
  std::memcpy(buffer, bytes.data() + pos, n);
  return true;
}

const char* MemoryFileSystem::View(int fd, int64_t pos, uint32_t n) {
  Handle* handle = Find(fd);
  if (handle == nullptr || !handle->canRead || pos < 0) return nullptr;
  const std::string& bytes = *handle->file->bytes;
  if (pos + static_cast<int64_t>(n) > static_cast<int64_t>(bytes.size())) return nullptr;
  return bytes.data() + pos;
}

bool MemoryFileSystem::WriteAt(int fd, int64_t pos, const void* buffer, uint32_t n, uint32_t* written) {
  *written = 0;
  Handle* handle = Find(fd);
  if (handle == nullptr || pos < 0 || pos + static_cast<int64_t>(n) > PosixFile::kLimit) return false;
  if (n == 0) return true;
  if (!handle->canWrite) return false;
  // Bytes the file holds already are not written again: a file still shared with a snapshot
  // (an index rewritten as it was) then keeps sharing it instead of being copied.
  const std::string& now = *handle->file->bytes;
  if (static_cast<size_t>(pos) + n <= now.size() && std::memcmp(now.data() + pos, buffer, n) == 0) {
    *written = n;
    return true;
  }
  std::string* bytes = Writable(handle);
  size_t end = static_cast<size_t>(pos) + n;
  if (bytes->size() < end) bytes->resize(end, '\0');  // a gap reads as zeros, as on the disk
  std::memcpy(&(*bytes)[static_cast<size_t>(pos)], buffer, n);
  *written = n;
  return true;
}

bool MemoryFileSystem::Truncate(int fd, int64_t size) {
  Handle* handle = Find(fd);
  if (handle == nullptr || size < 0 || size > PosixFile::kLimit || !handle->canWrite) return false;
  if (static_cast<int64_t>(handle->file->bytes->size()) != size) Writable(handle)->resize(static_cast<size_t>(size), '\0');
  return true;
}

bool MemoryFileSystem::Remove(const char* path) {
  std::string& name = scratch_;
  if (path == nullptr || !Normalize(path, &name)) return false;
  std::shared_ptr<File>* found = files_.Find(name);
  if (found == nullptr) return directories_.count(name) == 0;
  Touch(name, found->get());
  (*found)->touched = false;  // gone from the map: a file made again at name is listed anew
  files_.Erase(name);
  return true;
}

bool MemoryFileSystem::Exists(const char* path) {
  std::string& name = scratch_;
  if (path == nullptr || !Normalize(path, &name)) return false;
  return files_.Find(name) != nullptr || directories_.count(name) != 0;
}

}  // namespace vdb

#endif
