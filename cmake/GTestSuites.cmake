# Writes the ctest tests of one GoogleTest program (cmake -P, after its link):
# one per suite, or per shard of a suite with more than SHARD_CASES cases;
# small suites share one (below).
# Inputs: -DPROGRAM=<program> -DOUT=<ctest file> -DWORKDIR=<directory>
#         -DRESULTS=<XML report directory> -DSHARD_CASES=<n> -DBUNDLE_CASES=<n>
#         -DENVIRONMENT=<VAR=value|...>
#         -DCOSTS=<file of "name seconds" lines: measured test times>
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" ENVIRONMENT "${ENVIRONMENT}")
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
get_filename_component(program_name "${PROGRAM}" NAME)
# Test names carry the test folder ("platform:DesignTest"): two programs may
# hold suites of the same name.
string(REGEX REPLACE "^qv_(.*)_tests$" "\\1" folder "${program_name}")
file(MAKE_DIRECTORY "${RESULTS}")

# The listing: "Suite." (maybe "  # TypeParam = ...") then its cases indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    string(REGEX REPLACE "^  ([^ ]+).*$" "\\1" case "${line}")
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^(.*/)?DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endif()
endforeach()

# Measured times: a listed test costs its seconds, any other its case count.
if(EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines REGEX "^[^# ]+ [0-9]+$")
  foreach(cost_line IN LISTS cost_lines)
    string(REPLACE " " ";" cost_pair "${cost_line}")
    list(GET cost_pair 0 cost_name)
    list(GET cost_pair 1 cost_seconds)
    string(MAKE_C_IDENTIFIER "${cost_name}" cost_key)
    set(measured_${cost_key} ${cost_seconds})
  endforeach()
endif()

set(text "# Made by GTestSuites.cmake from ${program_name} --gtest_list_tests\n")
# add_test text of one run of the program: ctest name, gtest filter, XML
# report, environment, cost.
function(qv_add_run name filter xml env cost)
  string(APPEND text
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] [==[--gtest_output=xml:${xml}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]\n"
    "  ENVIRONMENT [==[${env}]==] COST ${cost})\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()
# Small suites without a measured time share a run, up to BUNDLE_CASES cases
# in all ("folder:A+B+C"): a sanitized program's start and leak check at
# exit cost more than most such suites' cases. GoogleTest names each case
# and failure in the output and the XML report as before.
if(NOT BUNDLE_CASES)
  set(BUNDLE_CASES 24)
endif()
set(bundle "")
set(bundle_cases 0)
macro(qv_flush_bundle)
  if(bundle)
    list(GET bundle 0 first)
    string(REPLACE ";" "+" bundle_name "${bundle}")
    string(REPLACE ";" ".*:" bundle_filter "${bundle}")
    string(REPLACE "/" "_" file_first "${first}")
    list(LENGTH bundle bundle_suites)
    if(bundle_suites EQUAL 1)
      set(bundle_xml "${RESULTS}/${program_name}.${file_first}.xml")
    else()
      set(bundle_xml "${RESULTS}/${program_name}.${file_first}+${bundle_suites}.xml")
    endif()
    qv_add_run("${folder}:${bundle_name}" "${bundle_filter}.*" "${bundle_xml}" "${ENVIRONMENT}" ${bundle_cases})
  endif()
  set(bundle "")
  set(bundle_cases 0)
endmacro()
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()  # only disabled cases
  endif()
  string(MAKE_C_IDENTIFIER "${folder}:${suite}" suite_key)
  if(count_${suite} LESS SHARD_CASES AND NOT DEFINED measured_${suite_key})
    math(EXPR with "${bundle_cases} + ${count_${suite}}")
    if(with GREATER BUNDLE_CASES)
      qv_flush_bundle()
    endif()
    list(APPEND bundle "${suite}")
    math(EXPR bundle_cases "${bundle_cases} + ${count_${suite}}")
    continue()
  endif()
  math(EXPR shards "(${count_${suite}} + ${SHARD_CASES} - 1) / ${SHARD_CASES}")
  string(REPLACE "/" "_" file_suite "${suite}")
  foreach(index RANGE 1 ${shards})
    set(env ${ENVIRONMENT})
    if(shards EQUAL 1)
      set(name "${folder}:${suite}")
      set(xml "${RESULTS}/${program_name}.${file_suite}.xml")
    else()
      set(name "${folder}:${suite}/${index}of${shards}")
      set(xml "${RESULTS}/${program_name}.${file_suite}.${index}of${shards}.xml")
      math(EXPR shard_index "${index} - 1")
      list(APPEND env "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${shard_index}")
    endif()
    # The cost makes ctest -j start the large runs first when it has no
    # times of an earlier run: the measured seconds, else cases in the run.
    math(EXPR cost "(${count_${suite}} + ${shards} - 1) / ${shards}")
    string(MAKE_C_IDENTIFIER "${name}" cost_key)
    if(DEFINED measured_${cost_key})
      set(cost ${measured_${cost_key}})
    endif()
    qv_add_run("${name}" "${suite}.*" "${xml}" "${env}" ${cost})
  endforeach()
endforeach()
qv_flush_bundle()
file(WRITE "${OUT}" "${text}")
