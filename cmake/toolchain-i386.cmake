# 32-bit x86 build with the host's compiler: g++ -m32 with Debian's lib32 packages
# (lib32stdc++-12-dev, libc6-dev-i386, lib32gcc-12-dev). The results run natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Without g++-multilib (which cannot be installed beside the s390x cross compiler) the 32-bit
# compiler misses the kernel's asm headers; the 64-bit ones serve both word sizes.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Libraries of the target that this machine lacks (the tool's libarchive and what it needs),
# unpacked from Debian's i386 packages into one directory: -DVEXODB_TARGET_ROOT=DIR.
# scripts/cross-test makes it; its programs then need DIR's library folders in LD_LIBRARY_PATH.
if(VEXODB_TARGET_ROOT)
  list(APPEND CMAKE_PREFIX_PATH ${VEXODB_TARGET_ROOT}/usr)
  set(VEXODB_TARGET_LINK "-Wl,-rpath-link,${VEXODB_TARGET_ROOT}/usr/lib/i386-linux-gnu:${VEXODB_TARGET_ROOT}/lib/i386-linux-gnu")
  set(CMAKE_EXE_LINKER_FLAGS_INIT ${VEXODB_TARGET_LINK})
  set(CMAKE_SHARED_LINKER_FLAGS_INIT ${VEXODB_TARGET_LINK})
endif()
