# The tool's run-time needs: the C library alone. It uses C++'s headers but nothing of libstdc++
# or libgcc_s, so it starts as a C program does, and a package depends on the C library only.
# The link is the check: with the C++ runtime's libraries left off it, any reference into them
# is an undefined symbol, and the build fails.

# Besides the C library, the compiler's own support library, static: it holds the helpers the
# code generator calls (64-bit division on i686, atomics on aarch64), none of them C++'s.
if(WIN32)
  set(wordfmt_runtime_libraries
    mingw32 gcc moldname mingwex msvcrt kernel32 advapi32 shell32 user32)
else()
  set(wordfmt_runtime_libraries c gcc)
endif()

# For the tool's own code: exceptions and type information are the C++ runtime's.
function(wordfmt_compile_for_runtime target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# For the tool's executables only: the objects of a renamed driver join a program that links
# as it likes. A sanitizer brings a runtime written in C++, so such a build links as usual.
function(wordfmt_link_runtime target)
  if(WORDFMT_ANY_SANITIZER)
    return()
  endif()
  target_link_options(${target} PRIVATE -nodefaultlibs)
  # Grouped, as MinGW's libraries refer to each other in both directions.
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${wordfmt_runtime_libraries} -Wl,--end-group)
endfunction()
