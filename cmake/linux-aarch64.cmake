# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; what is built runs
# under qemu-aarch64 (Debian: qemu-user):
#   cmake --preset linux-aarch64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(linux_triplet aarch64-linux-gnu)
set(qemu_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
