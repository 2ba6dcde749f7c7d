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
