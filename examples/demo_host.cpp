// demo_host: a small VexoDb host. It loads the library at run time, binds the two exported
// functions by name, and makes a database in a fresh directory.
//
//   demo_host [path/to/libVexoDb.so [database-directory]]
//
// Without a library path it loads libVexoDb.so from its own directory; without a database
// directory it makes a temporary one and removes it again at the end.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "VexoDb.h"

namespace {

const char* ResultName(int code) {
  switch (code) {
    case VDB_OK: return "VDB_OK";
    case VDB_ERR_CREATE: return "VDB_ERR_CREATE";
    case VDB_ERR_OPEN: return "VDB_ERR_OPEN";
    case VDB_ERR_CLOSE: return "VDB_ERR_CLOSE";
    case VDB_ERR_MEMORY: return "VDB_ERR_MEMORY";
    case VDB_ERR_READ: return "VDB_ERR_READ";
    case VDB_ERR_WRITE: return "VDB_ERR_WRITE";
    case VDB_ERR_ARGUMENT: return "VDB_ERR_ARGUMENT";
    case VDB_ERR_NOT_FOUND: return "VDB_ERR_NOT_FOUND";
    case VDB_ERR_NOT_OPEN: return "VDB_ERR_NOT_OPEN";
    case VDB_ERR_ALREADY_OPEN: return "VDB_ERR_ALREADY_OPEN";
    case VDB_ERR_INTERNAL: return "VDB_ERR_INTERNAL";
    case VDB_ERR_NOT_SUPPORTED: return "VDB_ERR_NOT_SUPPORTED";
    case VDB_ERR_INCONSISTENT: return "VDB_ERR_INCONSISTENT";
    case VDB_ERR_CANCELLED: return "VDB_ERR_CANCELLED";
    default: return "unknown result code";
  }
}

void Report(const char* what, int code) { std::printf("%-28s %d (%s)\n", what, code, ResultName(code)); }

// libVexoDb.so in the directory of this executable.
std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libVexoDb.so";
  self[n] = 0;
  std::string path(self);
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libVexoDb.so";
}

// What the host does with an open database. Returns the first failure, or 0.
int UseDatabase(IDataBase* db) {
  int result = VDB_OK;
  ICdTable* discs = db->GetCdTable(&result);
  Report("GetCdTable", result);
  if (discs == nullptr) return result;
  std::printf("%-28s %d\n", "discs in the new database", discs->GetCount());
  return VDB_OK;
}

// Creates, uses and closes a database in directory. Returns the first failure, or 0.
int RunDatabase(IDataBase* db, const std::string& directory) {
  int created = db->Create(directory.c_str());
  Report("Create", created);
  if (created != VDB_OK) return created;
  int used = UseDatabase(db);
  int closed = db->Close();
  Report("Close", closed);
  return used != VDB_OK ? used : closed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string libraryPath = argc > 1 ? argv[1] : DefaultLibraryPath();
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryPath.c_str(), dlerror());
    return 1;
  }
  auto createDataBase = reinterpret_cast<CreateDataBaseFunction>(dlsym(library, "CreateDataBase"));
  auto getInterfaceVersion = reinterpret_cast<GetInterfaceVersionFunction>(dlsym(library, "GetInterfaceVersion"));
  if (createDataBase == nullptr || getInterfaceVersion == nullptr) {
    std::fprintf(stderr, "%s does not export CreateDataBase and GetInterfaceVersion\n", libraryPath.c_str());
    dlclose(library);
    return 1;
  }
  std::printf("%-28s %s\n", "library", libraryPath.c_str());
  unsigned short version = getInterfaceVersion();
  std::printf("%-28s %u\n", "interface version", static_cast<unsigned>(version));
  if (version != VEXODB_INTERFACE_VERSION) {
    std::fprintf(stderr, "expected interface version %d\n", VEXODB_INTERFACE_VERSION);
    dlclose(library);
    return 1;
  }

  std::string directory;
  bool temporary = argc <= 2;
  if (temporary) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vexodb-demo-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::perror("mkdtemp");
      dlclose(library);
      return 1;
    }
    directory = pattern;
  } else {
    directory = argv[2];
  }
  std::printf("%-28s %s\n", "database directory", directory.c_str());

  int result = VDB_ERR_MEMORY;
  IDataBase* db = createDataBase();
  if (db == nullptr) {
    std::fprintf(stderr, "CreateDataBase returned no manager\n");
  } else {
    result = RunDatabase(db, directory);
    delete db;
  }
  dlclose(library);

  if (temporary) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::printf("%s\n", result == VDB_OK ? "done" : "failed");
  return result == VDB_OK ? 0 : 2;
}
