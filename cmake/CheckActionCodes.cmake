# The action-code check, run by every build (cmake -P): the action codes have
# one home, src/records/actions.def. It refuses a row whose name or code
# another row already has, a constant named kAction... given a value anywhere
# else in src/, and, in every layer that can include the table (records and
# the layers above it), an integer constant given the value of one of the
# engine's own codes (2300 and up) under another name. The small codes (1 to
# 89) are left out of the value test: as plain numbers they mean many other
# things; so are the sub-action codes (kSubAction...), which share the
# numbers of the action codes but fill another field of a call.
# Inputs: -DROOT=<source dir>
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
set(table "src/records/actions.def")
set(problems "")

file(STRINGS ${ROOT}/${table} rows REGEX "^QV_(NAMED_ACTION|ACTION|ACTION_CODE)\\(")
set(names "")
set(codes "")
set(own_codes "")
foreach(row IN LISTS rows)
  if(row MATCHES "^QV_(NAMED_ACTION|ACTION_CODE)\\((kAction[A-Za-z0-9_]+), ([0-9]+)[,)]")
    set(name "${CMAKE_MATCH_2}")
    set(code "${CMAKE_MATCH_3}")
    list(FIND names ${name} seen_name)
    if(seen_name GREATER_EQUAL 0)
      list(APPEND problems "${table}: ${name} has two rows")
    endif()
    list(APPEND names ${name})
  elseif(row MATCHES "^QV_ACTION\\(([0-9]+), ")
    set(code "${CMAKE_MATCH_1}")
  else()
    list(APPEND problems "${table}: \"${row}\" is not a row QV_NAMED_ACTION(kActionName, code, ...), QV_ACTION(code, ...) or QV_ACTION_CODE(kActionName, code)")
    continue()
  endif()
  list(FIND codes ${code} seen_code)
  if(seen_code GREATER_EQUAL 0)
    list(APPEND problems "${table}: code ${code} has two rows")
  endif()
  list(APPEND codes ${code})
  if(code GREATER_EQUAL 2300)
    list(APPEND own_codes ${code})
  endif()
endforeach()

# Every layer but the two below the table.
set(including_layers "records|options|session|builders|item|media|htmlimport|render|chunk|export|collection|server")
qv_checked_sources(files ${ROOT} ${table})
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX
       "(constexpr|const|#define)[ \t]+([A-Za-z_]+[ \t]+)?(kAction[A-Z][A-Za-z0-9_]*)[ \t]*[=(]|(constexpr|const)[ \t]+[A-Za-z_ ]+[ \t]+[A-Za-z0-9_]+[ \t]*=[ \t]*[0-9]+[ \t]*;")
  foreach(line IN LISTS lines)
    qv_statement_text(text "${line}")
    if(text MATCHES "(kAction[A-Z][A-Za-z0-9_]*)[ \t]*[=(]")
      list(APPEND problems "${rel}: \"${text}\" declares the action code ${CMAKE_MATCH_1} outside the table: give it a row in ${table}")
    elseif(rel MATCHES "^src/(${including_layers})/" AND NOT text MATCHES "kSubAction" AND
           text MATCHES "=[ \t]*([0-9]+)$")
      list(FIND own_codes ${CMAKE_MATCH_1} index)
      if(index GREATER_EQUAL 0)
        list(APPEND problems "${rel}: \"${text}\" names action code ${CMAKE_MATCH_1} again: name it in ${table} and include records/action_codes.h")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "action-code check failed (the action codes live in ${table}):\n  ${text}")
endif()
