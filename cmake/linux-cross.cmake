# The part the Linux cross toolchains share: Debian's cross compiler for `linux_triplet`, its C
# library in /usr/TRIPLET, and qemu-user, which runs what is built from ctest and
# gtest_discover_tests, `qemu_arch` naming the qemu binary.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_CXX_COMPILER ${linux_triplet}-g++)
# By its path: the end-to-end runner starts commands without a search of PATH.
find_program(linux_qemu qemu-${qemu_arch} NO_CACHE)
if(NOT linux_qemu)
  message(WARNING "qemu-${qemu_arch} not found (Debian: qemu-user): the tests cannot run")
  set(linux_qemu qemu-${qemu_arch})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${linux_qemu} -L /usr/${linux_triplet})

set(CMAKE_FIND_ROOT_PATH /usr/${linux_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
