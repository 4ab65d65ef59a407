# The layout check, run by every build (cmake -P): the stored layouts have
# one home, src/platform/layouts.def, which records/layouts.h turns into the
# host offsets (layout::NAME::kFieldAt) and bounded views (NAMEView) the
# engine reads and writes records by. It refuses, anywhere in src/ but the
# platform layer and records/ (which expand the table), an offset constant
# given a number: a constant named k...At or k...Offset whose value begins
# with a decimal digit. An offset made of the table's names
# (layout::CDTEXT::kSize + 2) passes, and so does a flag written in hex.
# Inputs: -DROOT=<source dir>
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
set(table "src/platform/layouts.def")
set(problems "")

qv_checked_sources(files ${ROOT})
list(FILTER files EXCLUDE REGEX "^src/records/")
set(declared "(constexpr|const|#define)[ \t]+([A-Za-z_:<>]+[ \t]+)*(k[A-Za-z0-9_]*(At|Offset))[ \t]*(=[ \t]*|[ \t]+|{[ \t]*)([1-9]|0[^xX0-9]|0$)")
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX "${declared}")
  foreach(line IN LISTS lines)
    qv_statement_text(text "${line}")
    string(REGEX MATCH "${declared}" found "${line}")
    list(APPEND problems "${rel}: \"${text}\" gives the offset ${CMAKE_MATCH_3} as a number: read the field through its view (records/layouts.h) or name it layout::STRUCTURE::kFieldAt of ${table}")
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layout check failed (the stored layouts live in ${table}):\n  ${text}")
endif()
