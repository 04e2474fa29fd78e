# How tests are registered here; every tests/<folder>/CMakeLists.txt includes this first.
#
# Labels (ctest -L / -LE choose by them; the ThreadSanitizer run takes threads and e2e):
#   unit     a module's GoogleTest tests: the default of every tests/<folder>
#   e2e      the real program driven from outside (tests/e2e, pty runs, bench_smoke)
#   threads  code under test runs on several threads at once
#   x11      starts an X server of its own (tests/support/xvfb.*)
#   page     the touchpad page in a real browser
#   wine     the Windows build under Wine
#   install  installing and starting it like a desktop tool (tests/install)
#   wayland, portal, vm   a headless compositor, the desktop portal, a qemu VM
#   fuzz     a fuzz target over its seed corpus
# A folder sets its labels with set_property(DIRECTORY APPEND PROPERTY LABELS ...); one
# GoogleTest program adds its own with sh_gtest_labels(program ...), a test registered
# with add_test with sh_label(test ...).
#
# Skips: a test that cannot run here says so and never passes quietly: GTEST_SKIP() in
# GoogleTest, exit code 77 elsewhere (SKIP_RETURN_CODE 77; sh_python_test sets it and
# tests/support/run_tests.py exits 77 when a Python test skipped). With CI=true a skip is
# a failure (scripts/ctest.sh): there everything is installed by scripts/install-deps.sh.
#
# Time: ctest limits come from sh_timeout(); waits inside a test are bounded with
# wait_until (wait_until.h, waiting.py). Both grow with SWIPEHOST_TIMEOUT_SCALE, which the
# sanitizer builds raise.
include_guard(GLOBAL)

set(SWIPEHOST_TIMEOUT_SCALE 1 CACHE STRING
    "Multiplies every test's time limit and the waits inside the tests (sanitizer builds: 4)")
if(NOT SWIPEHOST_TIMEOUT_SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "SWIPEHOST_TIMEOUT_SCALE must be a whole number of at least 1")
endif()

# sh_timeout(<var> <seconds>): the time limit for a test that needs <seconds> unscaled.
function(sh_timeout var seconds)
  math(EXPR scaled "${seconds} * ${SWIPEHOST_TIMEOUT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()
sh_timeout(SH_TEST_TIMEOUT 300)
set(SH_TEST_TIMEOUT ${SH_TEST_TIMEOUT} CACHE INTERNAL "time limit of one GoogleTest test")
set(SH_TEST_ENVIRONMENT "SWIPEHOST_TIMEOUT_SCALE=${SWIPEHOST_TIMEOUT_SCALE}" CACHE INTERNAL "")

# sh_label(<test> <label>...): adds labels to tests registered with add_test.
function(sh_label test)
  set_property(TEST ${test} APPEND PROPERTY LABELS ${ARGN})
endfunction()

# sh_gtest_labels(<program> <label>...): adds labels to every test of a GoogleTest program
# (sh_add_test; it sets no labels of its own). Its tests are found when ctest reads the
# directory, so the labels are set then, by a file read after the one that lists them.
function(sh_gtest_labels program)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake)
  file(WRITE ${file} "foreach(t IN LISTS ${program}_TESTS)\n"
                     "  set_tests_properties(\${t} PROPERTIES LABELS \"${ARGN}\")\n"
                     "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# sh_python_test(<name> SCRIPT <dir> TESTS <unittest names>... [SECONDS n] [LABELS ...]
#                [ENVIRONMENT ...] [PROPERTIES ...]): unittest tests run by run_tests.py with
# /usr/bin/python3 (Debian's Python, which has the Debian Python packages) from <dir>.
function(sh_python_test name)
  cmake_parse_arguments(T "" "DIR;SECONDS" "TESTS;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT T_SECONDS)
    set(T_SECONDS 300)
  endif()
  sh_timeout(limit ${T_SECONDS})
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/run_tests.py ${T_TESTS}
           WORKING_DIRECTORY ${T_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${SH_TEST_ENVIRONMENT};${T_ENVIRONMENT}" ${T_PROPERTIES})
  if(T_LABELS)
    sh_label(${name} ${T_LABELS})
  endif()
endfunction()
