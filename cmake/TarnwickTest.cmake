# tarnwick_test(NAME SOURCES... [LIBS ...]): one GoogleTest executable, discovered by CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(tarnwick_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Links a test against the plain program and the layer.
set(TARNWICK_PROGRAM_LIBS "$<LINK_GROUP:RESCAN,tarnwick_program,platform>")
