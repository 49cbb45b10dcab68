# How the tool links its runtime libraries: on its own, as it decides what a package must depend on.

# Distributions share one C++ runtime between their packages; a binary that must run anywhere,
# such as the portable archive and the Windows zip, carries its own.
option(WORDFMT_STATIC_RUNTIME
  "Link the C++ runtime into the tool: it starts as fast as a C program and needs no libstdc++"
  OFF)

# For the tool's executables only: the objects of a renamed driver take the runtime of the
# program they join.
function(wordfmt_link_runtime target)
  # The C library stays shared, so packages can depend on it.
  if(WORDFMT_STATIC_RUNTIME AND NOT WORDFMT_ANY_SANITIZER)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    # Dropping the sections nothing calls drops libstdc++'s random_device, which the string
    # code pulls in, and with it the need for glibc 2.36.
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
      target_link_options(${target} PRIVATE LINKER:--gc-sections)
    endif()
  endif()
endfunction()
