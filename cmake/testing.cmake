# The tests' GoogleTest, installed or built from its sources, sought only when tests are asked for.

include(CTest)
if(BUILD_TESTING)
  if(WORDFMT_GTEST_SOURCE)
    set(BUILD_GMOCK OFF CACHE BOOL "")
    set(INSTALL_GTEST OFF CACHE BOOL "")
    add_subdirectory(${WORDFMT_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest)
    if(NOT GTest_FOUND)
      message(FATAL_ERROR "BUILD_TESTING is ON, but GoogleTest was not found: install it "
        "(Debian: apt-get install libgtest-dev), or configure with -DBUILD_TESTING=OFF")
    endif()
  endif()
else()
  message(STATUS "Tests are off: configure with -DBUILD_TESTING=ON to build them")
endif()
