# The tool's driver and its line-end conventions, together as each convention is a build of it.

if(WIN32)
  set(wordfmt_native_convention crlf)
else()
  set(wordfmt_native_convention lf)
endif()
set(WORDFMT_TEXT_CONVENTION ${wordfmt_native_convention} CACHE STRING
  "Line-end convention of the installed wordfmt: lf or crlf")
set_property(CACHE WORDFMT_TEXT_CONVENTION PROPERTY STRINGS lf crlf)
if(NOT WORDFMT_TEXT_CONVENTION MATCHES "^(lf|crlf)$")
  message(FATAL_ERROR "WORDFMT_TEXT_CONVENTION must be lf or crlf, not '${WORDFMT_TEXT_CONVENTION}'")
endif()
# The tool's target in each convention: wordfmt in the installed one, wordfmt-CONVENTION in the
# other, which the tests and the benchmarks build too.
foreach(convention lf crlf)
  if(convention STREQUAL WORDFMT_TEXT_CONVENTION)
    set(wordfmt_${convention}_tool wordfmt)
  else()
    set(wordfmt_${convention}_tool wordfmt-${convention})
    set(wordfmt_other_convention ${convention})
  endif()
endforeach()

# One driver source serves both conventions; the convention is fixed when it is compiled.
# RENAMED_MAIN makes an object library whose main is wordfmt_main, or MAIN_NAME when given, for
# a helper that calls the driver from a main of its own (the driver's fuzzer links both
# conventions in one program); CORE names the library whose compile options it takes.
function(wordfmt_add_driver name convention)
  cmake_parse_arguments(PARSE_ARGV 2 driver RENAMED_MAIN "MAIN_NAME;CORE" "")
  if(NOT driver_CORE)
    set(driver_CORE wordfmt_core)
  endif()
  if(driver_RENAMED_MAIN OR driver_MAIN_NAME)
    if(NOT driver_MAIN_NAME)
      set(driver_MAIN_NAME wordfmt_main)
    endif()
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/src/main.cpp)
    target_compile_definitions(${name} PRIVATE main=${driver_MAIN_NAME})
  else()
    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main.cpp)
    wordfmt_harden(${name})
  endif()
  wordfmt_compile_for_runtime(${name})
  string(COMPARE EQUAL "${convention}" crlf uses_crlf)
  target_compile_definitions(${name} PRIVATE
    WORDFMT_VERSION="${PROJECT_VERSION}"
    WORDFMT_CRLF=$<BOOL:${uses_crlf}>)
  target_link_libraries(${name} PRIVATE ${driver_CORE})
  if(NOT driver_RENAMED_MAIN AND NOT driver_MAIN_NAME)
    # After the core, whose archive needs them.
    wordfmt_link_runtime(${name})
  endif()
endfunction()

# The calls the driver's fuzzer puts its own in front of, in the fuzz build and in its replay.
set(WORDFMT_DRIVER_FUZZER_WRAPS
  "LINKER:--wrap=read,--wrap=write,--wrap=poll,--wrap=close,--wrap=open64,--wrap=isatty,--wrap=fstat64,--wrap=lseek64,--wrap=_exit")
