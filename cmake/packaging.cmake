# Installation layout, the manual page, and the packages CPack makes from the installation.
include(GNUInstallDirs)

# The page carries the version and the convention of this build.
configure_file(doc/wordfmt.1.in doc/wordfmt.1 @ONLY)
set(wordfmt_man_page ${PROJECT_BINARY_DIR}/doc/wordfmt.1)

install(TARGETS wordfmt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${wordfmt_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME wordfmt)
set(CPACK_PACKAGE_VENDOR "the wordfmt authors")
set(CPACK_PACKAGE_CONTACT "the wordfmt authors")
# Line breaks as in a Debian control file's long description.
set(CPACK_PACKAGE_DESCRIPTION "wordfmt reads a file word by word and writes each word through a
printf-style format typed with ! for %, for instance to turn a list of object
files into a response file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  # Installs nothing on the machine: every test works in a temporary folder.
  find_program(WORDFMT_GROFF groff)
  add_test(NAME man_page_renders_without_warnings
    COMMAND ${WORDFMT_GROFF} -man -Tutf8 -ww -z ${wordfmt_man_page})
  set_tests_properties(man_page_renders_without_warnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")

  find_package(GTest REQUIRED)
  add_executable(wordfmt_man_page_tests tests/man_page_test.cpp)
  target_compile_definitions(wordfmt_man_page_tests PRIVATE
    WORDFMT_GROFF="${WORDFMT_GROFF}"
    WORDFMT_MAN_PAGE="${wordfmt_man_page}")
  target_include_directories(wordfmt_man_page_tests PRIVATE src)
  target_link_libraries(wordfmt_man_page_tests PRIVATE wordfmt_options GTest::gtest_main)
  add_test(NAME man_page_lists_every_message COMMAND wordfmt_man_page_tests)

  add_test(NAME install_into_a_prefix
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh
      ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
  add_test(NAME debian_package_and_archive
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh
      ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
endif()
