# Big-endian 64-bit build for IBM Z with Debian's cross compiler (g++-s390x-linux-gnu). The
# results run under qemu-user with the target's libraries from /usr/s390x-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
# Libraries of the target that this machine lacks (the tool's libarchive and what it needs),
# unpacked from Debian's s390x packages into one directory: -DVEXODB_TARGET_ROOT=DIR
# (scripts/cross-test makes it). The emulator gives the target's programs its library folders.
if(VEXODB_TARGET_ROOT)
  list(APPEND CMAKE_PREFIX_PATH ${VEXODB_TARGET_ROOT}/usr)
  set(VEXODB_TARGET_LIBS "${VEXODB_TARGET_ROOT}/usr/lib/s390x-linux-gnu:${VEXODB_TARGET_ROOT}/lib/s390x-linux-gnu")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VEXODB_TARGET_LIBS}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VEXODB_TARGET_LIBS}")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu -E LD_LIBRARY_PATH=${VEXODB_TARGET_LIBS})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
endif()
