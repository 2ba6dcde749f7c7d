#include "xmcd_folder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "format.h"
#include "session.h"
#include "xmcd.h"

namespace vexodb_cli {
namespace {

namespace fs = std::filesystem;

// The whole of an existing file; throws CommandError when it cannot be read.
std::string ReadExisting(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError(file.string() + ": cannot read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw CommandError(file.string() + ": cannot read");
  return buffer.str();
}

// Writes beside the file and renames over it, so a replaced file is never seen half written.
// The name of the file on the way begins with a dot, which an import passes over.
void WriteWhole(const fs::path& file, const std::string& text) {
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".vexodb-new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw CommandError(file.string() + ": cannot write");
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw CommandError(file.string() + ": cannot write: " + ec.message());
  }
}

}  // namespace

std::string XmcdCategoryFolder(int code) {
  const auto& names = Categories();
  if (code >= 0 && code < static_cast<int>(names.size())) return names[static_cast<size_t>(code)];
  return "misc";
}

XmcdFolder::Outcome XmcdFolder::Write(const DiscData& disc, std::string* why) {
  const fs::path folder = fs::path(root_) / XmcdCategoryFolder(disc.code);
  const fs::path file = folder / HexKey(disc.hashKey);
  if (!written_.insert(file.string()).second) {
    *why = file.string() + ": another disc of this export has the same category and DISCID; not written";
    return kRefused;
  }
  const std::string text = FormatXmcd(disc);
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *why = file.string() + ": exists and is not a regular file; not written";
    return kRefused;
  }
  if (exists && ReadExisting(file) == text) return kUnchanged;
  if (exists && !force_) {
    *why = file.string() + ": holds a different disc; not replaced";
    return kKept;
  }
  fs::create_directories(folder, ec);
  if (ec) throw CommandError(folder.string() + ": cannot create the directory: " + ec.message());
  WriteWhole(file, text);
  return exists ? kReplaced : kWritten;
}

}  // namespace vexodb_cli
