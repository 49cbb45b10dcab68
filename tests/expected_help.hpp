#pragma once
// The help text as the tool must write it, with LF line ends, for the end-to-end table and the
// driver's fuzzer: a copy of its own, so that the tool's text is never checked against itself.

#include <string_view>

#ifndef WORDFMT_VERSION
#error "the help text names the version: build with WORDFMT_VERSION defined"
#endif

namespace wordfmt::testing {

inline constexpr std::string_view EXPECTED_HELP_TEXT =
    "wordfmt " WORDFMT_VERSION
    " - prints each word of a file through a printf format - (c) the wordfmt authors\n"
    "\n"
    "Usage: wordfmt \"printf format string\" inputfile\n"
    "\n"
    "This program prints each word in the input file using\n"
    "the specified printf format string.  Use '!' to represent\n"
    "the metacharacter '%'.  For example, if the\n"
    "file 'objlist' contained a list of object files, then\n"
    "  wordfmt \"-+!s & \\n\" objlist\n"
    "would create a response file for use with OBJMGR.\n";

}  // namespace wordfmt::testing
