# tarnwick_test(NAME SOURCES... [LIBS ...]): one GoogleTest executable, discovered by CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(tarnwick_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# The program's tests set the layer up as main() does, before any test runs.
add_library(tarnwick_test_setup OBJECT ${CMAKE_SOURCE_DIR}/tests/program_setup.cpp)
# Links a test against the plain program and the layer, or the trace program and its layer.
set(TARNWICK_PROGRAM_LIBS tarnwick_test_setup tarnwick_program platform)
set(TARNWICK_TRACE_LIBS tarnwick_test_setup tarnwick_program_trace platform_checked)
