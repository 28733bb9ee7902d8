# Helpers shared by every module's CMakeLists.txt.

set(ZEL_WARNINGS -Wall -Wextra)
if(ZEL_WERROR)
  list(APPEND ZEL_WARNINGS -Werror)
endif()

# Every test has a ctest TIMEOUT, so that a hang fails that test, by name,
# instead of stalling the run; none may exceed 600 s, a ninth of CI's 90
# minutes (the test zel_test_timeouts fails on a test without one and on one
# above that). A test's TIMEOUT is a few times its slowest run on
# a loaded 2-core machine under the sanitizers: ZEL_TEST_TIMEOUT seconds by
# default, more where a helper's TIMEOUT or PROGRAM_TIMEOUT argument gives
# it with the time it was measured at. Helpers a test starts are stopped
# with a bounded wait well inside it (common/include/zel/zel_child.h,
# tools/testproc.py). These are plain variables, not cache entries, so that
# a tree configured with the former, longer defaults does not keep them.
set(ZEL_TEST_TIMEOUT 300)
set(ZEL_TEST_TIMEOUT_MAX 600)

# In the sanitizer tree every object carries the fuzzer's coverage counters
# (ZEL_FUZZ), so that the libraries a fuzz target calls guide it; test code
# and programs never run under libFuzzer and go without them, which takes a
# sixth off their compile time.
set(ZEL_NO_FUZZ_COVERAGE "")
if(ZEL_FUZZ)
  set(ZEL_NO_FUZZ_COVERAGE -fno-sanitize=fuzzer-no-link)
endif()

# Shared libraries are linked with every symbol resolved, except under
# clang's sanitizers: clang links their run times into programs only, and a
# sanitized shared library leaves their symbols for the program to supply.
# A program of C sources alone is then linked as C++, which brings the C++
# part of the run times (the checks of dynamic types) that our C++
# libraries call.
set(ZEL_NO_UNDEFINED -Wl,--no-undefined)
set(ZEL_CLANG_SANITIZE OFF)
if(ZEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ZEL_NO_UNDEFINED "")
  set(ZEL_CLANG_SANITIZE ON)
endif()

# zel_library(<target> SOURCES ... [LIBS ...] [INCLUDE <dir>...])
# A shared library of our own: warnings on, hidden visibility, the common
# header home, public include directories as given.
function(zel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDE;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  target_link_libraries(${name} PUBLIC zel_common ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  foreach(inc IN LISTS A_INCLUDE)
    target_include_directories(${name} PUBLIC ${inc})
  endforeach()
  target_link_options(${name} PRIVATE ${ZEL_NO_UNDEFINED})
  # A library's calls to its own exported functions are bound when it is
  # linked, not looked up through every loaded object when the process
  # starts or first makes them: nothing replaces our functions from outside.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

# zel_program(<target> SOURCES ... [LIBS ...])
function(zel_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS} ${ZEL_NO_FUZZ_COVERAGE})
  target_link_libraries(${name} PRIVATE zel_common ${A_LIBS})
  if(ZEL_CLANG_SANITIZE)
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()

# zel_gtest(<target> LABEL <module> SOURCES ... [LIBS ...] [TIMEOUT <seconds>]
#           [PROGRAM_TIMEOUT <seconds>] [NO_UNITY])
# A GoogleTest binary whose cases are discovered at test time; each case is
# a ctest test with the TIMEOUT given (default ZEL_TEST_TIMEOUT).
#
# With ZEL_GTEST_ONE_PROCESS (on by default in the sanitizer builds, off
# in release) a program not named in ZEL_GTEST_PER_CASE is instead one
# ctest test, named after the target, that runs all
# its cases in one process: a sanitized process pays a tenth to a third of
# a CPU second to start and list its cases, which over some 1,300 cases was
# a large part of the sanitizer pass. The same cases run; a failing case is
# named in gtest's summary at the end of the test's output, a skipped or
# disabled one makes the test "not run" (which tools/ctest-strict fails),
# and the test's TIMEOUT is PROGRAM_TIMEOUT, a few times the whole
# program's slowest sanitized run on a loaded 2-core machine (give the
# time measured beside it), or ZEL_GTEST_PROGRAM_TIMEOUT for a program that
# takes less than a tenth of that. Run one case of it with the program's
# --gtest_filter. ZEL_GTEST_PER_CASE names the programs kept one process
# per case (none by default).
#
# Its sources are compiled as one unity file (CMake UNITY_BUILD, when
# ZEL_UNITY_TESTS is on, the default): every test source pays for the
# GoogleTest and standard headers and emits its own copy of every template
# it uses, which is most of a test file's compile time; one file for the
# whole program pays once (a program of seven test files: a seventh of the
# time). Names in anonymous namespaces and file statics of two files then
# meet: give them distinct names, or keep a file out of the unity file in
# the module's CMakeLists.txt (a system-side helper that includes system
# headers after ours is a typical one):
#   set_source_files_properties(tests/x_sys.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# NO_UNITY keeps the whole program out. Never rename a public symbol for it.
#
# Libraries can opt in the same way once their files are checked for such
# names: set_target_properties(<target> PROPERTIES UNITY_BUILD ${ZEL_UNITY_TESTS}).
# A library whose objects the tests also need builds them once in an object
# library shared by both (add_library(<name>_objs OBJECT ...), the library
# made of $<TARGET_OBJECTS:<name>_objs>, tests linking <name>_objs or a
# static copy), as CAM, FAM, LTFS and MDM do; never list a library's
# sources again in a test program.
option(ZEL_UNITY_TESTS "Compile each test program's sources as one unity file" ON)
option(ZEL_GTEST_ONE_PROCESS "Run each test program's cases in one process (one ctest test)" ${ZEL_SANITIZE})
set(ZEL_GTEST_PER_CASE "" CACHE STRING
    "Test programs kept one ctest test per case when ZEL_GTEST_ONE_PROCESS is on")
set(ZEL_GTEST_PROGRAM_TIMEOUT 120)
function(zel_gtest name)
  cmake_parse_arguments(A "NO_UNITY" "LABEL;TIMEOUT;PROGRAM_TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${ZEL_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${A_SOURCES})
  # Test programs are built without debug information and without
  # optimisation: test code is most of what is compiled, and this halves
  # then takes another third off its compile time; the libraries under test
  # keep both (and the test drivers made with zel_program, which the
  # benchmarks time).
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS} ${ZEL_NO_FUZZ_COVERAGE} -g0 -O0)
  if(ZEL_UNITY_TESTS AND NOT A_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # A unity file includes each source by its absolute path, so __FILE__
    # (in every gtest macro) would name the clone's directory and no other
    # clone could reuse the object from ccache: name sources from the root.
    target_compile_options(${name} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
    # A test fixture in an anonymous namespace is fine in its own file; in
    # a unity file GCC takes the included file for a header and warns.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE zel_common ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(ZEL_GTEST_ONE_PROCESS AND NOT name IN_LIST ZEL_GTEST_PER_CASE)
    set(program_timeout ${ZEL_GTEST_PROGRAM_TIMEOUT})
    if(A_PROGRAM_TIMEOUT)
      set(program_timeout ${A_PROGRAM_TIMEOUT})
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES
      LABELS "${A_LABEL}"
      TIMEOUT ${program_timeout}
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\];YOU HAVE [0-9]+ DISABLED TESTS?"
      ENVIRONMENT "ZEL_BIN=${CMAKE_BINARY_DIR}/bin;ZEL_LIB=${CMAKE_BINARY_DIR}/lib;ZEL_SRC=${CMAKE_SOURCE_DIR}")
    return()
  endif()
  # Listing the cases starts the binary: a sanitized one on a loaded machine
  # can take longer than the default 5 s.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
  # The discovered tests' properties are written out value by value, so a
  # list such as the environment cannot go through PROPERTIES: a file run
  # after the discovery sets it on every test of the target.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
  file(WRITE ${env_file}
    "set(_zel_env \"ZEL_BIN=${CMAKE_BINARY_DIR}/bin\" \"ZEL_LIB=${CMAKE_BINARY_DIR}/lib\" \"ZEL_SRC=${CMAKE_SOURCE_DIR}\")\n"
    "foreach(_zel_t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${_zel_t}\" PROPERTIES ENVIRONMENT \"\${_zel_env}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# zel_oracle(<name> LABEL <module> COMMAND ... [LABELS extra...] [TIMEOUT <seconds>])
# A check against an independent tool; runs a script or command with
# ZEL_BIN/ZEL_LIB/ZEL_SRC in its environment. Exit status 77 reports a skip
# (a check that cannot apply here, e.g. not root); `make test` counts any
# skipped test as a failure (tools/ctest-strict). TIMEOUT as for zel_gtest.
# With ZEL_REDUCED_TABLES (on in the sanitizer builds) the environment also
# holds ZEL_REDUCED=1: a case table then runs its representative rows only
# (tools/reduced.py says how a table names them); release runs every row.
option(ZEL_REDUCED_TABLES "Oracle case tables run their representative rows only (ZEL_REDUCED=1)" ${ZEL_SANITIZE})
function(zel_oracle name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${ZEL_TEST_TIMEOUT})
  endif()
  set(reduced 0)
  if(ZEL_REDUCED_TABLES)
    set(reduced 1)
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    SKIP_RETURN_CODE 77
    LABELS "${A_LABEL};oracle;${A_LABELS}"
    ENVIRONMENT "ZEL_BIN=${CMAKE_BINARY_DIR}/bin;ZEL_LIB=${CMAKE_BINARY_DIR}/lib;ZEL_SRC=${CMAKE_SOURCE_DIR};ZEL_SYS_PYTHON=${ZEL_SYS_PYTHON};ZEL_REDUCED=${reduced}")
endfunction()

# zel_fuzz(<target> LABEL <module> SOURCES ... [LIBS ...] [CORPUS <dir>...]
#          [SECONDS <n>] [ARGS <libFuzzer option>...] [WRAPPER <command>...])
# A libFuzzer target, built only in the sanitizer tree (clang: the asan and
# fuzz presets), and a test (labels "fuzz" and the module) that runs it for
# a bounded time: first over every seed of the CORPUS directories, then on
# inputs of its own, for SECONDS (default 10; ZEL_FUZZ_SECONDS in the
# environment overrides every target). A finding fails the test and leaves
# the input in <build>/fuzz-artifacts/, named in the output. WRAPPER runs
# before the target (for example a new mount namespace). The test's TIMEOUT
# is its SECONDS (or ZEL_FUZZ_SECONDS, when set at configure time and
# larger) plus ZEL_FUZZ_START_TIMEOUT for the start and the seeds, and may
# not exceed ZEL_TEST_TIMEOUT_MAX: a longer campaign runs the target itself.
set(ZEL_FUZZ_START_TIMEOUT 120)
function(zel_fuzz name)
  if(NOT ZEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL;SECONDS" "SOURCES;LIBS;CORPUS;ARGS;WRAPPER" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 10)
  endif()
  set(run_seconds ${A_SECONDS})
  if(DEFINED ENV{ZEL_FUZZ_SECONDS} AND "$ENV{ZEL_FUZZ_SECONDS}" GREATER run_seconds)
    set(run_seconds $ENV{ZEL_FUZZ_SECONDS})
  endif()
  math(EXPR fuzz_timeout "${run_seconds} + ${ZEL_FUZZ_START_TIMEOUT}")
  if(fuzz_timeout GREATER ZEL_TEST_TIMEOUT_MAX)
    message(FATAL_ERROR "${name}: ${run_seconds} s of fuzzing is too long for a test "
            "(at most ${ZEL_TEST_TIMEOUT_MAX} s with the start); run the target itself")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE zel_common ${A_LIBS})
  add_dependencies(zel_fuzz_all ${name})
  add_test(NAME ${name}
    COMMAND ${A_WRAPPER} ${CMAKE_SOURCE_DIR}/cmake/fuzz-run $<TARGET_FILE:${name}> ${A_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz-artifacts "${A_CORPUS}" ${A_ARGS})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${fuzz_timeout}
    LABELS "fuzz;${A_LABEL}"
    ENVIRONMENT "ZEL_BIN=${CMAKE_BINARY_DIR}/bin;ZEL_LIB=${CMAKE_BINARY_DIR}/lib;ZEL_SRC=${CMAKE_SOURCE_DIR}")
endfunction()
