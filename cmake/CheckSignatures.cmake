# The signature check, run by every build (cmake -P): the record signatures
# have one home, src/records/signatures.def. It refuses a row whose name or
# value another row already has or whose family no family row declares, a
# family's predicate (IsText ...) defined outside records/signatures.h, a
# signature constant declared anywhere else
# in src/ (a SIG_ name given a value, a constant named kSig...), a WORD
# constant given the value of a word signature of the table under another
# name, and a signature written as a number where the code compares it with a
# record's signature (below). The platform layer is outside the check: it
# stands in for the Notes API, which carries its own record definitions below
# the engine.
# Inputs: -DROOT=<source dir>
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/SourceScan.cmake)
set(table "src/records/signatures.def")
set(problems "")

file(STRINGS ${ROOT}/${table} family_rows REGEX "^QV_SIGNATURE_FAMILY\\(")
set(families "None")
foreach(row IN LISTS family_rows)
  if(NOT row MATCHES "^QV_SIGNATURE_FAMILY\\(([A-Z][A-Za-z0-9]*), \"[^\"]+\"\\)$")
    list(APPEND problems "${table}: \"${row}\" is not a row QV_SIGNATURE_FAMILY(Family, \"what\")")
    continue()
  endif()
  list(APPEND families ${CMAKE_MATCH_1})
endforeach()

file(STRINGS ${ROOT}/${table} rows REGEX "^QV_SIGNATURE\\(")
set(names "")
set(values "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^QV_SIGNATURE\\(([A-Z0-9_]+), (0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F]), \"[^\"]+\", ([A-Za-z0-9]+)\\)$")
    list(APPEND problems "${table}: \"${row}\" is not a row QV_SIGNATURE(SIG_CD_NAME, 0xNNNN, \"kind\", Family)")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  list(FIND families ${CMAKE_MATCH_3} known_family)
  if(known_family LESS 0)
    list(APPEND problems "${table}: ${name} names the family ${CMAKE_MATCH_3}, which no QV_SIGNATURE_FAMILY row declares")
  endif()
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

qv_checked_sources(files ${ROOT} ${table} "src/records/signatures.h")
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX
       "(constexpr|const|#define)[ \t]+([A-Za-z_]+[ \t]+)?(kSig[A-Z][A-Za-z0-9_]*|SIG_[A-Z0-9_]+)[ \t=(]|constexpr[ \t]+WORD[ \t]+[A-Za-z0-9_]+[ \t]*=[ \t]*0x[Ff][Ff][0-9A-Fa-f][0-9A-Fa-f][ \t]*;")
  foreach(line IN LISTS lines)
    qv_statement_text(text "${line}")
    if(text MATCHES "(kSig[A-Z][A-Za-z0-9_]*|SIG_[A-Z0-9_]+)")
      list(APPEND problems "${rel}: \"${text}\" declares the signature ${CMAKE_MATCH_1} outside the table: give it a row in ${table} and use its SIG_CD_ name")
    elseif(text MATCHES "0x([Ff][Ff][0-9A-Fa-f][0-9A-Fa-f])")
      string(TOUPPER "0x${CMAKE_MATCH_1}" value)
      string(REPLACE "0XFF" "0xFF" value "${value}")
      list(FIND values ${value} index)
      # 0xFFFF is also every word's "all ones" (a limit, a "none"): a
      # constant of that value names no record.
      if(index GREATER_EQUAL 0 AND NOT value STREQUAL "0xFFFF")
        list(GET names ${index} name)
        list(APPEND problems "${rel}: \"${text}\" names signature ${value} again: it is ${name} of ${table}")
      endif()
    endif()
  endforeach()
endforeach()

# A signature under another name: a number the code compares with a record's
# signature. A signature operand is a name that ends in sig or signature
# (sig, next_sig, node->signature, Signature). A bare number of the table's
# values compared (== or !=) with one, or written as a case of a switch over
# one, is refused; so is a constant of any name given a value of the table
# and used in either place. Ordering comparisons (the lowest signature of a
# range) are bounds, not names, and pass.
set(sig_operand "[A-Za-z0-9_]*([Ss]ig|[Ss]ignature)")
set(other "[A-Za-z_][A-Za-z0-9_:]*|0x[0-9A-Fa-f]+|[0-9]+")
set(sig_left "(^|[^A-Za-z0-9_])${sig_operand}[ \t]*[!=]=[ \t]*(${other})([^A-Za-z0-9_:(]|$)")
set(sig_right "(^|[^A-Za-z0-9_>.:])(${other})[ \t]*[!=]=[ \t]*([A-Za-z0-9_]+(->|\\.))?${sig_operand}([^A-Za-z0-9_(]|$)")
set(sig_switch "^([ \t]*)switch \\(([A-Za-z0-9_]+(->|\\.))?${sig_operand}\\) {")

# Every value of the table as a decimal number.
set(decimals "")
foreach(value IN LISTS values)
  math(EXPR decimal "${value}" OUTPUT_FORMAT DECIMAL)
  list(APPEND decimals ${decimal})
endforeach()

# A number of the table: its row's name in ${out}, else "".
function(table_name_of number out)
  set(${out} "" PARENT_SCOPE)
  if(NOT number MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
    return()
  endif()
  math(EXPR decimal "${number}" OUTPUT_FORMAT DECIMAL)
  list(FIND decimals ${decimal} index)
  if(index GREATER_EQUAL 0)
    list(GET names ${index} name)
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# What each file compares with a signature operand: bare numbers are judged
# at once, names are kept (name|file) to be matched with the constants below.
set(compared "")
function(note_compared rel operand where)
  if(operand MATCHES "^SIG_")
    return()
  endif()
  table_name_of("${operand}" name)
  if(name)
    set(problems ${problems} "${rel}: \"${where}\" compares a record signature with the bare value ${operand}: use ${name} of ${table}" PARENT_SCOPE)
  elseif(operand MATCHES "^[A-Za-z_]")
    string(REGEX REPLACE "^.*::" "" operand "${operand}")
    set(compared ${compared} "${operand}|${rel}" PARENT_SCOPE)
  endif()
endfunction()

set(constants "")
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX "[!=]=|switch \\(|case |^[ \t]*}|(constexpr|const|#define)[ \t]")
  set(switch_indent "")
  foreach(line IN LISTS lines)
    qv_statement_text(where "${line}")
    # Constants given a number of the table.
    if(line MATCHES "(constexpr|const|#define)[ \t]+([A-Za-z_:]+[ \t]+)*([A-Za-z_][A-Za-z0-9_]*)[ \t]*(=[ \t]*|[ \t]|{[ \t]*)(0x[0-9A-Fa-f]+|[0-9]+)[uU]?[ \t]*}?[ \t]*(;|$|//)")
      set(constant "${CMAKE_MATCH_3}")
      set(value "${CMAKE_MATCH_5}")
      table_name_of("${value}" name)
      if(name AND NOT constant MATCHES "^SIG_")
        list(APPEND constants "${constant}|${rel}|${value}|${name}")
      endif()
    endif()
    # Comparisons with a signature operand.
    string(REGEX MATCHALL "${sig_left}" found "${line}")
    foreach(one IN LISTS found)
      string(REGEX MATCH "${sig_left}" one "${one}")
      note_compared("${rel}" "${CMAKE_MATCH_3}" "${where}")
    endforeach()
    string(REGEX MATCHALL "${sig_right}" found "${line}")
    foreach(one IN LISTS found)
      string(REGEX MATCH "${sig_right}" one "${one}")
      note_compared("${rel}" "${CMAKE_MATCH_2}" "${where}")
    endforeach()
    # The cases of a switch over a signature operand, up to its closing brace.
    if(line MATCHES "${sig_switch}")
      set(switch_indent "${CMAKE_MATCH_1}")
    elseif(NOT switch_indent STREQUAL "" AND line MATCHES "^${switch_indent}}")
      set(switch_indent "")
    elseif(NOT switch_indent STREQUAL "" AND line MATCHES "^${switch_indent}  case ")
      string(REGEX MATCHALL "case[ \t]+(${other})[ \t]*:" found "${line}")
      foreach(one IN LISTS found)
        string(REGEX MATCH "case[ \t]+(${other})[ \t]*:" one "${one}")
        note_compared("${rel}" "${CMAKE_MATCH_1}" "${where}")
      endforeach()
    endif()
  endforeach()
endforeach()

# A family's predicate defined again: records/signatures.h gives each family
# of the table its predicate (IsText, IsTableBegin ...) once.
set(predicates "")
foreach(family IN LISTS families)
  if(NOT family STREQUAL "None")
    list(APPEND predicates "Is${family}")
  endif()
endforeach()
list(JOIN predicates "|" predicate_names)
foreach(rel IN LISTS files)
  file(STRINGS ${ROOT}/${rel} lines REGEX "bool[ \t]+(${predicate_names})[ \t]*\\(")
  foreach(line IN LISTS lines)
    qv_statement_text(text "${line}")
    string(REGEX MATCH "bool[ \t]+(${predicate_names})[ \t]*\\(" found "${line}")
    list(APPEND problems "${rel}: \"${text}\" defines the family predicate ${CMAKE_MATCH_1} again: it is given once by records/signatures.h from the family column of ${table}")
  endforeach()
endforeach()

# A constant of the table's values that some file compares as a signature.
foreach(entry IN LISTS constants)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 constant)
  list(GET parts 1 rel)
  list(GET parts 2 value)
  list(GET parts 3 name)
  foreach(use IN LISTS compared)
    if(use MATCHES "^${constant}\\|(.*)$")
      list(APPEND problems "${rel}: ${constant} = ${value} is compared with a record signature in ${CMAKE_MATCH_1}: it is ${name} of ${table}")
      break()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "signature check failed (the record signatures live in ${table}):\n  ${text}")
endif()
