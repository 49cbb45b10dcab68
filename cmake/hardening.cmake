# Hardening of the code that ends up in the installed tool, as Debian's dpkg-buildflags asks for
# it: fortified C library calls, stack protector, position-independent executable, read-only
# relocations bound at start. ELF only: MinGW and the sanitizers have their own ways.
option(WORDFMT_HARDENING
  "Build the tool with _FORTIFY_SOURCE, stack protector, PIE and full RELRO (ELF targets)" ON)

include(CheckPIESupported)
set(wordfmt_hardened OFF)
if(WORDFMT_HARDENING AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" AND NOT WORDFMT_ANY_SANITIZER)
  check_pie_supported(OUTPUT_VARIABLE wordfmt_pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "The linker cannot make a position-independent executable:\n"
      "${wordfmt_pie_output}\nConfigure with -DWORDFMT_HARDENING=OFF to build without it.")
  endif()
  set(wordfmt_hardened ON)
endif()

# A level the builder gives, as dpkg-buildflags and rpm's flags do (-D_FORTIFY_SOURCE=3, or
# -Wp,-D_FORTIFY_SOURCE=3), is theirs to choose, for every configuration or for one. Otherwise
# level 2, in the optimized configurations, which it needs; some compilers define a level of
# their own, which the -U replaces.
set(wordfmt_fortified_configurations)
foreach(configuration Release RelWithDebInfo MinSizeRel)
  string(TOUPPER ${configuration} upper)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
    list(APPEND wordfmt_fortified_configurations ${configuration})
  endif()
endforeach()
list(JOIN wordfmt_fortified_configurations "," wordfmt_fortified_configurations)
set(wordfmt_fortify "")
if(wordfmt_fortified_configurations)
  set(wordfmt_fortify
    "$<$<CONFIG:${wordfmt_fortified_configurations}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

function(wordfmt_harden target)
  if(NOT wordfmt_hardened)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE ${wordfmt_fortify} -fstack-protector-strong)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
  endif()
endfunction()
