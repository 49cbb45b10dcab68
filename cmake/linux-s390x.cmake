# Cross-compiles for IBM Z, big-endian, Linux with Debian's g++-s390x-linux-gnu; what is built runs
# under qemu-s390x (Debian: qemu-user):
#   cmake --preset linux-s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(linux_triplet s390x-linux-gnu)
set(qemu_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
