# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu; an x86-64 kernel runs
# what is built on this machine's processor, without an emulator:
#   cmake --preset linux-i686
set(CMAKE_SYSTEM_PROCESSOR i686)
set(linux_triplet i686-linux-gnu)
set(linux_loader ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
