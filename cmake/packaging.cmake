# Installation layout, the manual page, and the packages CPack makes from the installation.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)

# By default the maintainer of the Debian source, whom its changelogs name too.
file(READ ${PROJECT_SOURCE_DIR}/debian/control wordfmt_control)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/control)
string(REGEX MATCH "\nMaintainer: ([^\n]+)" wordfmt_control "${wordfmt_control}")
set(WORDFMT_MAINTAINER "${CMAKE_MATCH_1}" CACHE STRING
  "Maintainer named in the packages, as 'Name <e-mail address>'")
if(NOT WORDFMT_MAINTAINER MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "WORDFMT_MAINTAINER must read 'Name <e-mail address>', not "
    "'${WORDFMT_MAINTAINER}'")
endif()

# The page carries the version, the convention of this build, where to report bugs and where
# this build's license is.
if(WIN32)
  set(WORDFMT_LICENSE_PLACE "the file
.I \\%LICENSE.txt
in the folder of
.BR \\%wordfmt.exe .")
else()
  # Debian's package holds the license as its copyright file; other installations keep LICENSE
  # under /usr/share/licenses.
  set(WORDFMT_LICENSE_PLACE "the file
.I LICENSE
of the sources, or
.I \\%/usr/share/doc/wordfmt/copyright
where installed from the Debian package and
.I \\%/usr/share/licenses/wordfmt/LICENSE
where installed otherwise.")
endif()
configure_file(doc/wordfmt.1.in doc/wordfmt.1 @ONLY)
set(wordfmt_man_page ${PROJECT_BINARY_DIR}/doc/wordfmt.1)

find_program(WORDFMT_GROFF groff)
set(wordfmt_package_files ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${wordfmt_package_files})

if(WIN32)
  # The zip holds the tool and its texts in one folder, the texts with CR LF line ends and the
  # manual page rendered, as a Windows machine has no man; the example list is there for the
  # guide's examples to run on.
  set(wordfmt_texts)
  foreach(text doc/windows.txt:README.txt LICENSE:LICENSE.txt CHANGELOG.md:CHANGELOG.txt
      examples/objlist:objlist.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 target)
    add_custom_command(OUTPUT ${wordfmt_package_files}/${target}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${source}
        -DOUTPUT=${wordfmt_package_files}/${target}
        -P ${CMAKE_CURRENT_LIST_DIR}/windows_text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_LIST_DIR}/windows_text.cmake
      VERBATIM)
    list(APPEND wordfmt_texts ${wordfmt_package_files}/${target})
  endforeach()
  if(WORDFMT_GROFF)
    add_custom_command(OUTPUT ${wordfmt_package_files}/wordfmt.txt
      COMMAND ${CMAKE_COMMAND} -DINPUT=${wordfmt_man_page} -DGROFF=${WORDFMT_GROFF}
        -DOUTPUT=${wordfmt_package_files}/wordfmt.txt
        -P ${CMAKE_CURRENT_LIST_DIR}/windows_text.cmake
      DEPENDS ${wordfmt_man_page} ${CMAKE_CURRENT_LIST_DIR}/windows_text.cmake
      VERBATIM)
    list(APPEND wordfmt_texts ${wordfmt_package_files}/wordfmt.txt)
  else()
    message(WARNING "groff not found (Debian: groff-base): the zip will lack the manual page")
  endif()
  add_custom_target(wordfmt_package_files ALL DEPENDS ${wordfmt_texts})

  install(TARGETS wordfmt RUNTIME DESTINATION .)
  install(FILES ${wordfmt_texts} DESTINATION .)
else()
  find_program(WORDFMT_GZIP gzip REQUIRED)
  # Debian's way, which every man reads: the most compression, and neither name nor time in the
  # header, so that the bytes depend on the text alone.
  set(wordfmt_gzip ${WORDFMT_GZIP} -9 -n -f)
  add_custom_command(OUTPUT ${wordfmt_package_files}/wordfmt.1.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${wordfmt_man_page} ${wordfmt_package_files}/wordfmt.1
    COMMAND ${wordfmt_gzip} ${wordfmt_package_files}/wordfmt.1
    DEPENDS ${wordfmt_man_page}
    VERBATIM)
  # The Debian package holds its texts as dh_installchangelogs and dh_compress leave them: the
  # changes as changelog.gz, the Debian source's changelog as changelog.Debian.gz, and each
  # compressed.
  set(wordfmt_debian_texts)
  file(MAKE_DIRECTORY ${wordfmt_package_files}/debian)
  foreach(text CHANGELOG.md:changelog debian/changelog:changelog.Debian README.md:README.md)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 target)
    set(target ${wordfmt_package_files}/debian/${target})
    add_custom_command(OUTPUT ${target}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${target}
      COMMAND ${wordfmt_gzip} ${target}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source}
      VERBATIM)
    list(APPEND wordfmt_debian_texts ${target}.gz)
  endforeach()
  add_custom_target(wordfmt_package_files ALL
    DEPENDS ${wordfmt_package_files}/wordfmt.1.gz ${wordfmt_debian_texts})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian_files.cmake.in
    ${wordfmt_package_files}/debian_files.cmake @ONLY)

  install(TARGETS wordfmt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${wordfmt_package_files}/wordfmt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Where rpm's %license and most distributions put it; a Debian package has its copyright
  # file instead, and rpmbuild's %license copies LICENSE itself.
  option(WORDFMT_INSTALL_LICENSE "Install LICENSE into share/licenses/${PROJECT_NAME}" ON)
  set(wordfmt_license_file "")
  if(WORDFMT_INSTALL_LICENSE)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME})
    set(wordfmt_license_file ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}/LICENSE)
  endif()
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the wordfmt authors")
set(CPACK_PACKAGE_CONTACT "${WORDFMT_MAINTAINER}")
# Line breaks as in a Debian control file's long description; rpm keeps them as they are.
set(CPACK_PACKAGE_DESCRIPTION "wordfmt reads a file word by word and writes each word through a
printf-style format typed with ! for %, for instance to turn a list of object
files into a response file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Directories made by the installation, whatever the umask of whoever packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake.in
  ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # wordfmt-VERSION-win64.zip holds one folder, wordfmt-VERSION.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX /${PROJECT_NAME}-${PROJECT_VERSION})
else()
  set(CPACK_GENERATOR DEB TGZ)
  # The archive's name says what it runs on: wordfmt-VERSION-linux-x86_64.tar.gz.
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" wordfmt_system)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${wordfmt_system})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The revision of the Debian source's changelog, so that both packages are the same version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
# Without it rpm would get CPack's generic text.
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The changelog of the RPM build recipe, which CPack puts after its %changelog line.
include(${CMAKE_CURRENT_LIST_DIR}/rpm_recipe.cmake)
find_rpm_recipe(wordfmt_rpm_recipe_file ${PROJECT_SOURCE_DIR})
set(wordfmt_rpm_recipe_file ${PROJECT_SOURCE_DIR}/${wordfmt_rpm_recipe_file})
file(READ ${wordfmt_rpm_recipe_file} wordfmt_rpm_recipe)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wordfmt_rpm_recipe_file})
string(FIND "${wordfmt_rpm_recipe}" "\n%changelog\n" wordfmt_changelog_start)
if(wordfmt_changelog_start EQUAL -1)
  message(FATAL_ERROR "${wordfmt_rpm_recipe_file} has no %changelog")
endif()
math(EXPR wordfmt_changelog_start "${wordfmt_changelog_start} + 12")
string(SUBSTRING "${wordfmt_rpm_recipe}" ${wordfmt_changelog_start} -1 wordfmt_rpm_recipe)
file(WRITE ${wordfmt_package_files}/rpm-changelog "${wordfmt_rpm_recipe}")
set(CPACK_RPM_CHANGELOG_FILE ${wordfmt_package_files}/rpm-changelog)
# The filesystem package owns these.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/licenses)
# No /usr/lib/.build-id links, which would make the package own that folder too; and the
# build time and file times of SOURCE_DATE_EPOCH.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
include(CPack)
# CPack's source archive would hold every file of the source folder, builds and packages
# included; a release's source is the tracked files, made by packaging/release.
file(WRITE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake
  "message(FATAL_ERROR \"CPack makes no source archive here: bash packaging/release DIR \"\n"
  "  \"makes wordfmt-${PROJECT_VERSION}.tar.gz from the tracked files\")\n")

# A cross build's packages are not tested: its tests are those that run under its emulator.
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  # Installs nothing on the machine: every test works in a temporary folder.
  add_test(NAME man_page_renders_without_warnings
    COMMAND ${WORDFMT_GROFF} -man -Tutf8 -ww -z ${wordfmt_man_page})
  set_tests_properties(man_page_renders_without_warnings PROPERTIES FAIL_REGULAR_EXPRESSION ".")

  add_executable(wordfmt_man_page_tests tests/man_page_test.cpp)
  target_compile_definitions(wordfmt_man_page_tests PRIVATE
    WORDFMT_GROFF="${WORDFMT_GROFF}"
    WORDFMT_MAN_PAGE="${wordfmt_man_page}")
  target_include_directories(wordfmt_man_page_tests PRIVATE src)
  target_link_libraries(wordfmt_man_page_tests PRIVATE wordfmt_options GTest::gtest_main)
  add_test(NAME man_page_lists_every_message COMMAND wordfmt_man_page_tests)

  set(wordfmt_package_tests install_into_a_prefix:install_test.sh)
  # The packages as released: a sanitizer build is neither hardened nor linked with the C++
  # runtime inside, and needs the sanitizers' libraries.
  if(NOT WORDFMT_ANY_SANITIZER)
    list(APPEND wordfmt_package_tests debian_package_and_archive:package_test.sh
      rpm_package:rpm_test.sh debian_package_passes_lintian:lintian_test.sh)
  endif()
  foreach(test ${wordfmt_package_tests})
    string(REPLACE ":" ";" test "${test}")
    list(GET test 0 name)
    list(GET test 1 script)
    add_test(NAME ${name}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/${script}
        ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
    # cpack brings the build tree up to date first: two at once would build it side by side.
    # 77: a tool the test needs (rpmbuild, lintian) is not installed.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wordfmt_build_tree SKIP_RETURN_CODE 77)
  endforeach()

  add_test(NAME packaging_files_follow_the_changelog
    COMMAND ${CMAKE_COMMAND} -DCHECK=ON -P ${PROJECT_SOURCE_DIR}/cmake/release_files.cmake)
  add_test(NAME release_refuses_a_changelog_out_of_step
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/release_refusal_test.sh ${PROJECT_SOURCE_DIR})

  if(NOT WORDFMT_ANY_SANITIZER)
    add_test(NAME builders_fortify_level_is_kept
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/build_flags_test.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER})
    set_tests_properties(builders_fortify_level_is_kept PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME tool_links_with_the_distributions_flags
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/distribution_flags_test.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER})
    set_tests_properties(tool_links_with_the_distributions_flags PROPERTIES TIMEOUT 300)
    # Two builds of their own from this source, in folders of other names.
    add_test(NAME debian_package_is_reproducible
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/reproducible_test.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR})
    set_tests_properties(debian_package_is_reproducible PROPERTIES TIMEOUT 300
      SKIP_RETURN_CODE 77)
  endif()
endif()
