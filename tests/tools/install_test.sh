#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two tiny hosts against what was
# installed, one through the CMake package and one through pkg-config, then runs them and the
# installed vexodb on one database.
#
#   install_test.sh BUILD_DIR CMAKE CXX SANITIZE(0|1) [CXX_FLAGS [EMULATOR]]
#
# The hosts are built with the library's own compiler flags (-m32 for a 32-bit library), so
# they are for the same machine as what was installed; EMULATOR runs them and the tool when
# that machine is not this one.
set -euo pipefail
build=$1 cmake=$2 cxx=$3 sanitize=$4 arch=${5:-} emulator=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
lib=$(dirname "$(find "$prefix" -name 'libVexoDb.so' | head -n 1)")
for f in "$prefix/bin/vexodb" "$lib/libVexoDb.so" "$prefix/include/vexodb/VexoDb.h" \
         "$prefix/include/vexodb/MyString.h" "$lib/cmake/VexoDb/VexoDbConfig.cmake" \
         "$lib/cmake/VexoDb/VexoDbConfigVersion.cmake" "$lib/pkgconfig/vexodb.pc"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done

# A library built with the sanitizers needs hosts built with them.
flags=""
[ "$sanitize" = "1" ] && flags="-fsanitize=address,undefined"
flags="$flags $arch"

mkdir -p "$work/host"
cat > "$work/host/host.cpp" <<'CPP'
// Adds one disc with one track, reopens the database and reads the disc back.
#include <cstdio>
#include <string>
#include "VexoDb.h"

namespace {
const unsigned short kEmpty[1] = {0};
const unsigned short kTitle[] = {'I', 'n', 's', 't', 'a', 'l', 'l', 'e', 'd', 0};
const unsigned short kArtist[] = {'H', 'o', 's', 't', 0};

class Track : public ITrackEntry {
 public:
  const unsigned short* GetTitle() const override { return kTitle; }
  const unsigned short* GetArtist() const override { return kArtist; }
  const unsigned short* GetText1() const override { return kEmpty; }
  int GetValue1() const override { return 150; }
  int GetValue2() const override { return 1; }
  int GetFlags() const override { return 0; }
  short GetShortValue() const override { return 0; }
  const unsigned short* GetText2() const override { return kEmpty; }
  int GetCode() const override { return 255; }
  int GetId() const override { return id_; }
  int GetValue3() const override { return 0; }
  const unsigned short* GetText3() const override { return kEmpty; }
  ICdEntry* GetCdEntry() const override { return nullptr; }
  int SetCdId(int cdId) override { cdId_ = cdId; return 0; }
  int GetCdId() const override { return cdId_; }
  int SetId(int id) override { id_ = id; return 0; }
  ITrackEntry* Clone() const override { return new Track(*this); }
 private:
  int id_ = 0, cdId_ = 0;
};

class Disc : public ICdEntry {
 public:
  const unsigned short* GetTitle() const override { return kTitle; }
  const unsigned short* GetArtist() const override { return kArtist; }
  const unsigned short* GetText1() const override { return kEmpty; }
  int GetValue1() const override { return 2026; }
  int GetValue2() const override { return 60; }
  int GetFlags() const override { return 0; }
  short GetShortValue() const override { return 1; }
  const unsigned short* GetText2() const override { return kEmpty; }
  int GetCode() const override { return 255; }
  int GetId() const override { return id_; }
  unsigned int GetHashKey() const override { return 0x02003c01u; }
  int SetId(int id) override { id_ = id; return 0; }
  ICdEntry* Clone() const override { return new Disc(*this); }
  int GetTrackCount() const override { return 1; }
  ITrackEntry* GetTrack(int index) const override { return index == 0 ? new Track() : nullptr; }
  int SetTrackId(int, int) override { return 0; }
 private:
  int id_ = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || GetInterfaceVersion() != 2000) return 2;
  IDataBase* db = CreateDataBase();
  int result = db->Create(argv[1]);
  int id = 0;
  if (result == 0) {
    ICdTable* discs = db->GetCdTable(&result);
    Disc disc;
    if (discs != nullptr) result = discs->AddSorted(&disc, &id);
    int closed = db->Close();
    if (result == 0) result = closed;
  }
  if (result == 0) result = db->Open(argv[1]);
  if (result == 0) {
    ICdTable* discs = db->GetCdTable(&result);
    ICdEntry* entry = discs->GetEntryAt(0, &result, 1);
    if (entry != nullptr) {
      std::printf("disc %d with %d track\n", entry->GetId(), entry->GetTrackCount());
      delete entry;
    }
    db->Close();
  }
  delete db;
  return result == 0 ? 0 : 1;
}
CPP
cat > "$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(InstalledHost LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(VexoDb 1.0 REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE VexoDb::VexoDb)
CMAKE

"$cmake" -S "$work/host" -B "$work/host-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/host-configure.log" \
  || { cat "$work/host-configure.log"; exit 1; }
"$cmake" --build "$work/host-build" > "$work/host-build.log" || { cat "$work/host-build.log"; exit 1; }
mkdir "$work/db1"
out=$($emulator "$work/host-build/host" "$work/db1")
[ "$out" = "disc 2062 with 1 track" ] || { echo "CMake host printed: $out"; exit 1; }

# The installed tool finds the installed library on its own and reads what the host wrote.
listing=$($emulator "$prefix/bin/vexodb" find "$work/db1" --hash 02003c01)
case "$listing" in
  *"Host"*"Installed"*) ;;
  *) echo "installed vexodb printed: $listing"; exit 1 ;;
esac

if command -v pkg-config > /dev/null; then
  pc=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs vexodb)
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 $flags "$work/host/host.cpp" -o "$work/pc-host" $pc -Wl,-rpath,"$lib"
  mkdir "$work/db2"
  out=$($emulator "$work/pc-host" "$work/db2")
  [ "$out" = "disc 2062 with 1 track" ] || { echo "pkg-config host printed: $out"; exit 1; }
else
  echo "pkg-config not found: the vexodb.pc host was not built"
fi
# The README's example host and build commands, as written there (PREFIX is the prefix, and c++
# the compiler of this build with its sanitizer flags). AddressSanitizer's dlopen looks in the
# run path of its own runtime rather than the program's, so a sanitized host is shown the
# library's folder through LD_LIBRARY_PATH.
readme_env=()
[ "$sanitize" = "1" ] && readme_env=(env "LD_LIBRARY_PATH=$lib")
# A host for another machine runs under the emulator, as the tool does.
run=()
[ -n "$emulator" ] && read -r -a run <<< "$emulator"
readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/README.md"
block() {  # block HEADING FENCE N: the Nth fenced block opening with FENCE after the heading
  awk -v heading="$1" -v fence="$2" -v n="$3" '
    $0 == heading { seen = 1; next }
    seen && inside && /^```/ { if (count == n) exit; inside = 0; next }
    seen && !inside && /^```/ { count++; inside = 1; if ($0 != fence) count--; next }
    seen && inside && count == n { print }' "$readme"
}
mkdir -p "$work/readme"
block "## Using the library" '```cpp' 1 > "$work/readme/host.cpp"
grep -q 'int main' "$work/readme/host.cpp" || { echo "README: no example host found"; exit 1; }
expected=$(block "## Using the library" '```' 1 | sed -n '2p')
[ -n "$expected" ] || { echo "README: no output of the example host found"; exit 1; }

{ printf 'cmake_minimum_required(VERSION 3.20)\nproject(ReadmeHost LANGUAGES CXX)\nset(CMAKE_CXX_STANDARD 17)\n'
  block "## Using the installed library from a host" '```cmake' 1; } > "$work/readme/CMakeLists.txt"
"$cmake" -S "$work/readme" -B "$work/readme-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/readme-configure.log" 2>&1 \
  || { cat "$work/readme-configure.log"; exit 1; }
"$cmake" --build "$work/readme-build" > "$work/readme-build.log" 2>&1 || { cat "$work/readme-build.log"; exit 1; }
out=$(cd "$work/readme-build" && mkdir cds && "${readme_env[@]}" "${run[@]}" ./host cds 2>&1) || { echo "README host (CMake): $out"; exit 1; }
[ "$out" = "$expected" ] || { echo "README host built with CMake printed: $out"; exit 1; }

if command -v pkg-config > /dev/null; then
  commands=$(block "## Using the installed library from a host" '```' 1)
  case "$commands" in *pkg-config*) ;; *) echo "README: no pkg-config commands found"; exit 1 ;; esac
  mkdir "$work/readme-pc" && cp "$work/readme/host.cpp" "$work/readme-pc/"
  commands=${commands//PREFIX/$prefix}
  [ -n "$emulator" ] && commands=${commands//.\/host /$emulator ./host }
  { printf 'set -e\nc++() { command %q %s "$@"; }\n' "$cxx" "$flags"; printf '%s\n' "$commands"; } \
    > "$work/readme-pc/commands.sh"
  out=$(cd "$work/readme-pc" && "${readme_env[@]}" bash commands.sh 2>&1) || { echo "README commands failed: $out"; exit 1; }
  [ "$out" = "$expected" ] || { echo "README host built with pkg-config printed: $out"; exit 1; }
  # Without a run path the library is not found: the host says why instead of crashing.
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 $flags "$work/readme/host.cpp" -o "$work/readme-pc/lost" -Wl,--as-needed \
    $(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs vexodb) -ldl
  status=0
  out=$(cd "$work/readme-pc" && env -u LD_LIBRARY_PATH "${run[@]}" ./lost db 2>&1) || status=$?
  [ "$status" = 1 ] && [ "${out#cannot load libVexoDb.so: }" != "$out" ] \
    || { echo "README host without a run path: status $status, printed: $out"; exit 1; }
fi
echo "installed package works"
