# The time stamped on every file of the packages, so that two builds of one source make the same
# bytes: SOURCE_DATE_EPOCH from the environment, or else the time of the last commit, or else,
# in a source archive, noon UTC of the release date.
set(WORDFMT_SOURCE_DATE_EPOCH "")
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(WORDFMT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(wordfmt_epoch_origin "the environment")
else()
  find_package(Git QUIET)
  set(git_top "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT git_top STREQUAL "")
    file(REAL_PATH "${git_top}" git_top)
  endif()
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
  # Only this project's own history: an unpacked source archive may sit in another work tree.
  if(git_top STREQUAL source_dir)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE WORDFMT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A commit or a checkout moves HEAD, and with it the time: CMake runs again then.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
  endif()
  set(wordfmt_epoch_origin "the last commit")
endif()

if(WORDFMT_SOURCE_DATE_EPOCH STREQUAL "")
  include(${CMAKE_CURRENT_LIST_DIR}/civil_date.cmake)
  wordfmt_civil_date(release ${WORDFMT_RELEASE_DATE})
  math(EXPR WORDFMT_SOURCE_DATE_EPOCH "${release_days} * 86400 + 12 * 3600")
  set(wordfmt_epoch_origin "the release date, ${WORDFMT_RELEASE_DATE}")
endif()
if(NOT WORDFMT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR
    "SOURCE_DATE_EPOCH must be seconds since 1970, not '${WORDFMT_SOURCE_DATE_EPOCH}'")
else()
  message(STATUS "Files in the packages carry the time ${WORDFMT_SOURCE_DATE_EPOCH} "
    "(SOURCE_DATE_EPOCH, from ${wordfmt_epoch_origin})")
endif()
