# What the build's source checks (cmake -P scripts) share: the files they
# read and the text of a line they quote.

# qv_checked_sources(<out> <root> [<file>...]): the sources of src/ (.h, .cpp
# and .def, relative to root) but the platform layer, which stands in for the
# Notes API below the engine, and the files named (a check's own tables).
function(qv_checked_sources out root)
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/src/*.h ${root}/src/*.cpp ${root}/src/*.def)
  list(FILTER files EXCLUDE REGEX "^src/platform/")
  if(ARGN)
    list(REMOVE_ITEM files ${ARGN})
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qv_statement_text(<out> <line>): a line as a check's message quotes it: up
# to its first ';' (which would split the message's list), blanks trimmed.
function(qv_statement_text out line)
  string(REGEX MATCH "^[^;\\]*" text "${line}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
