# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu; what is built runs
# under qemu-i386 (Debian: qemu-user):
#   cmake --preset linux-i686
set(CMAKE_SYSTEM_PROCESSOR i686)
set(linux_triplet i686-linux-gnu)
set(qemu_arch i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
