# Test programs under ctest: one ctest test per GoogleTest suite (Suite.*),
# not one per case, so that a sanitized process starts once for a suite
# rather than for each of its cases; a large suite is cut into shards that
# ctest -j runs side by side. A failing case is still named: GoogleTest
# prints it in the test's output (ctest --output-on-failure) and in the
# test's XML report under <build>/test-results.
#
# The suites are listed after each link (the program run with
# --gtest_list_tests), so a new test file or suite needs no CMake change.

# Cases of one suite per shard, at most: a suite with more runs as several
# ctest tests "Suite/1of3", "Suite/2of3", ... (GoogleTest's own sharding).
set(QV_GTEST_SHARD_CASES 12 CACHE STRING "Test cases per ctest shard of a large suite")
# Cases at most in one ctest run of small suites (suites with no measured
# time in tests/ctest_costs.txt and fewer cases than a shard).
set(QV_GTEST_BUNDLE_CASES 24 CACHE STRING "Test cases per ctest run of small suites")
set(QV_GTEST_RESULTS_DIR "${CMAKE_BINARY_DIR}/test-results")
set(QV_GTEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
set(QV_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake")
# Measured times of the slowest tests, so that ctest -j starts them first.
set(QV_GTEST_COSTS "${CMAKE_CURRENT_LIST_DIR}/../tests/ctest_costs.txt")

# qv_gtest_suites(<target>): registers the suites of the test program
# <target> (a GoogleTest program built in this directory) with ctest,
# compiles it with the test programs' precompiled header and, where there is
# one, links the test programs' optimised library copies ahead of its objects.
function(qv_gtest_suites target)
  target_precompile_headers(${target} REUSE_FROM qvtesting)
  # The optimised library copies ahead of every other object of the link,
  # the objects of the program's other object libraries (qvdb's commands
  # run here) included (tests/CMakeLists.txt).
  if(TARGET qvlibrarycopies)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(NOT libs)
      set(libs "")
    endif()
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES qvlibrarycopies ${libs})
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  string(REPLACE ";" "|" env "${QV_GTEST_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUT=${list_file}
            -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR} -DRESULTS=${QV_GTEST_RESULTS_DIR}
            -DSHARD_CASES=${QV_GTEST_SHARD_CASES} -DBUNDLE_CASES=${QV_GTEST_BUNDLE_CASES}
            -DENVIRONMENT=${env}
            -DCOSTS=${QV_GTEST_COSTS}
            -P ${QV_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  # ctest reads the list when it exists; a program not built yet is one
  # failing test that says so.
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# GoogleTest's per-case discovery, which a test folder's CMakeLists.txt may
# still call, registers the suites the same way.
function(gtest_discover_tests target)
  qv_gtest_suites(${target})
endfunction()
