# vlqz_add_test(NAME SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable per module; every test case is registered with CTest.
enable_testing()
include(GoogleTest)

function(vlqz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VLQZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
