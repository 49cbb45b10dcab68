# The kernel sets, in one list that the build, the table of src/kernel_set.cpp (checked against
# it when compiled) and the tests (the end-to-end table under each set) all read.

# One row a set, fastest first: its name, the processors whose builds have it, and the
# instruction sets its unit, src/kernels/NAME.cpp, is built with. Adding a set is its unit, its
# row here and its row in the table.
set(wordfmt_kernel_set_rows
  "avx512|x86_64|-mavx512f -mavx512bw -mavx512vl -mavx512vbmi2 -mbmi -mbmi2 -mpopcnt"
  "avx2|x86_64|-mavx2 -mbmi -mpopcnt"
  "sse2|x86_64|"
  "neon|aarch64|"
  "portable|any|")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(wordfmt_processor x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(wordfmt_processor aarch64)
else()
  set(wordfmt_processor other)
endif()

# The sets this build has, fastest first, for the tests; each unit of a set it lacks compiles
# to nothing, so every build compiles the same list of units.
set(WORDFMT_KERNEL_SETS "")
set(wordfmt_kernel_sources "")
set(wordfmt_kernel_definitions "")
foreach(row IN LISTS wordfmt_kernel_set_rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 processor)
  list(GET fields 2 options)
  separate_arguments(options UNIX_COMMAND "${options}")
  string(TOUPPER "${name}" upper)
  set(source ${PROJECT_SOURCE_DIR}/src/kernels/${name}.cpp)
  list(APPEND wordfmt_kernel_sources ${source})
  if(processor STREQUAL "any" OR processor STREQUAL wordfmt_processor)
    list(APPEND WORDFMT_KERNEL_SETS ${name})
    list(APPEND wordfmt_kernel_definitions WORDFMT_${upper}_SET=1)
    set(wordfmt_kernel_options_${name} "${options}")
  else()
    list(APPEND wordfmt_kernel_definitions WORDFMT_${upper}_SET=0)
  endif()
endforeach()
list(JOIN WORDFMT_KERNEL_SETS "," wordfmt_kernel_set_names)

function(wordfmt_add_kernel_sets target)
  target_sources(${target} PRIVATE ${wordfmt_kernel_sources})
  target_compile_definitions(${target} PRIVATE ${wordfmt_kernel_definitions}
    WORDFMT_KERNEL_SET_NAMES="${wordfmt_kernel_set_names}")
  foreach(name IN LISTS WORDFMT_KERNEL_SETS)
    if(wordfmt_kernel_options_${name})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/src/kernels/${name}.cpp
        TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${wordfmt_kernel_options_${name}}")
    endif()
  endforeach()
endfunction()
