# The warnings of the project's own code (the engine, the tools, the tests,
# the benchmarks and the fuzz targets; the libraries it uses come installed
# and are compiled elsewhere).
#
# -Wunused-parameter is left out: the engine implements many fixed call
# shapes (platform entries, hooks, callbacks, element renderers over one
# signature) whose implementations use only some of their arguments.
#
# g++ also sees an snprintf whose text does not fit its buffer
# (-Wformat-truncation, which needs the optimiser's value ranges). A cut
# text is a wrong path, URL or header, so it fails every g++ build; a
# formatted write that may not fit checks its result (core/fitted_text.h).
# clang 14 has no such warning.
#
# QV_WERROR (on in scripts/test.sh, and so in CI) makes every warning an
# error.
option(QV_WERROR "Treat every compiler warning as an error" OFF)

# qv_warning_flags(<compiler id> <werror> <out-var>): the flags for one
# compiler, also handed to the build check that plants a cut snprintf.
function(qv_warning_flags compiler werror out)
  set(flags -Wall -Wextra -Wno-unused-parameter)
  if(compiler STREQUAL "GNU")
    list(APPEND flags -Wformat-truncation -Werror=format-truncation)
  endif()
  if(werror)
    list(APPEND flags -Werror)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

qv_warning_flags("${CMAKE_CXX_COMPILER_ID}" "${QV_WERROR}" QV_WARNING_FLAGS)
add_compile_options(${QV_WARNING_FLAGS})
