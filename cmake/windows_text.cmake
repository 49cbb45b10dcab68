# Writes a text of the Windows zip with CR LF line ends, which the text tools of Windows expect;
# with GROFF, INPUT is a manual page and is rendered as plain text first.
# Usage: cmake -DINPUT=file -DOUTPUT=file [-DGROFF=groff] -P windows_text.cmake
cmake_minimum_required(VERSION 3.25)
if(GROFF)
  # Plain ASCII: neither escape sequences nor overstriking for bold and underline.
  execute_process(COMMAND ${GROFF} -man -Tascii -ww -P-c -P-b -P-o -P-u ${INPUT}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${INPUT} (${status}):\n${errors}")
  endif()
else()
  file(READ "${INPUT}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
