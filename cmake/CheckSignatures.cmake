# The signature check, run by every build (cmake -P): the record signatures
# have one home, src/records/signatures.def. It refuses a row whose name or
# value another row already has, a signature constant declared anywhere else
# in src/ (a SIG_ name given a value, a constant named kSig...), and a
# WORD constant given the value of a word signature of the table under another
# name. The platform layer is outside the check: it stands in for the Notes
# API, which carries its own record definitions below the engine.
# Inputs: -DROOT=<source dir>
cmake_minimum_required(VERSION 3.22)
set(table "src/records/signatures.def")
set(problems "")

file(STRINGS ${ROOT}/${table} rows REGEX "^QV_SIGNATURE\\(")
set(names "")
set(values "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^QV_SIGNATURE\\(([A-Z0-9_]+), (0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F]), \"[^\"]+\"\\)$")
    list(APPEND problems "${table}: \"${row}\" is not a row QV_SIGNATURE(SIG_CD_NAME, 0xNNNN, \"kind\")")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  list(FIND names ${name} seen_name)
  list(FIND values ${value} seen_value)
  if(seen_name GREATER_EQUAL 0)
    list(APPEND problems "${table}: ${name} has two rows")
  endif()
  if(seen_value GREATER_EQUAL 0)
    list(GET names ${seen_value} other)
    list(APPEND problems "${table}: ${name} and ${other} both declare signature ${value}: one name per value")
  endif()
  list(APPEND names ${name})
  list(APPEND values ${value})
endforeach()

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.def)
list(FILTER files EXCLUDE REGEX "^src/platform/")
list(REMOVE_ITEM files ${table} "src/records/signatures.h")
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX
       "(constexpr|const|#define)[ \t]+([A-Za-z_]+[ \t]+)?(kSig[A-Z][A-Za-z0-9_]*|SIG_[A-Z0-9_]+)[ \t=(]|constexpr[ \t]+WORD[ \t]+[A-Za-z0-9_]+[ \t]*=[ \t]*0x[Ff][Ff][0-9A-Fa-f][0-9A-Fa-f][ \t]*;")
  foreach(line IN LISTS lines)
    # The declaration up to its ';' (which would split the message's list).
    string(REGEX MATCH "^[^;\\]*" text "${line}")
    string(STRIP "${text}" text)
    if(text MATCHES "(kSig[A-Z][A-Za-z0-9_]*|SIG_[A-Z0-9_]+)")
      list(APPEND problems "${rel}: \"${text}\" declares the signature ${CMAKE_MATCH_1} outside the table: give it a row in ${table} and use its SIG_CD_ name")
    elseif(text MATCHES "0x([Ff][Ff][0-9A-Fa-f][0-9A-Fa-f])")
      string(TOUPPER "0x${CMAKE_MATCH_1}" value)
      string(REPLACE "0XFF" "0xFF" value "${value}")
      list(FIND values ${value} index)
      if(index GREATER_EQUAL 0)
        list(GET names ${index} name)
        list(APPEND problems "${rel}: \"${text}\" names signature ${value} again: it is ${name} of ${table}")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "signature check failed (the record signatures live in ${table}):\n  ${text}")
endif()
