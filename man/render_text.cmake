# cmake -DGROFF=groff -DPAGE=NAME.1 -DTEXT=NAME.txt -P render_text.cmake
#
# A manual page as plain UTF-8 text, as a terminal's man shows it less its
# emphasis: preconv (-k) reads the page's Japanese; -rHY=0 hyphenates no
# word, so each word can still be searched for; grotty's -c -b -o -u writes
# no overstrike and no escape sequence for bold and underline, so the text
# needs no cleaning for an editor.
execute_process(
  COMMAND ${GROFF} -k -man -rHY=0 -Tutf8 -P-c -P-b -P-o -P-u ${PAGE}
  OUTPUT_FILE ${TEXT}
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff ${PAGE}: status ${status}: ${warnings}")
endif()
file(SIZE ${TEXT} size)
if(size EQUAL 0)
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff ${PAGE}: no text")
endif()
