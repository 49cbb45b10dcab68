# The part the Linux cross toolchains share: Debian's cross compiler for `linux_triplet` and its
# C library in /usr/TRIPLET. What is built runs from ctest and gtest_discover_tests through
# CMAKE_CROSSCOMPILING_EMULATOR: under qemu-user, `qemu_arch` naming the qemu binary, or, for a
# port whose code this machine's processor runs itself, started by the C library's own loader,
# `linux_loader` naming it.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_CXX_COMPILER ${linux_triplet}-g++)
if(DEFINED linux_loader)
  # A program asks for the loader in /lib, which only a multiarch C library installs (Debian:
  # libc6-i386), and looks for its libraries in the system's directories, which hold none of
  # the cross toolchain's; started as a command, the toolchain's own loader loads it with the
  # libraries it was linked against.
  set(linux_loader_path /usr/${linux_triplet}/lib/${linux_loader})
  if(NOT EXISTS ${linux_loader_path})
    message(WARNING "${linux_loader_path} not found: the tests cannot run")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${linux_loader_path} --library-path /usr/${linux_triplet}/lib)
else()
  # By its path: the end-to-end runner starts commands without a search of PATH.
  find_program(linux_qemu qemu-${qemu_arch} NO_CACHE)
  if(NOT linux_qemu)
    message(WARNING "qemu-${qemu_arch} not found (Debian: qemu-user): the tests cannot run")
    set(linux_qemu qemu-${qemu_arch})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${linux_qemu} -L /usr/${linux_triplet})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${linux_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
