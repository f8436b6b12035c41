# vlqz_add_test(NAME [POSTGRES] SOURCES a_test.cpp ... LIBS lib ...)
# One GoogleTest executable per module; every test case is registered with
# CTest. POSTGRES: the tests need the PostgreSQL cluster (see below).
enable_testing()
include(GoogleTest)

# PostgreSQL tests run against a throwaway cluster that the test run starts
# itself (scripts/pg-test-cluster) and stops at the end, or against the one
# named by VLQZ_PG_TEST_DSN at test time. The tests read the connection
# string from the file VLQZ_PG_TEST_DSN_FILE; a missing server fails them.
set(VLQZ_PG_TEST_DIR ${CMAKE_BINARY_DIR}/pg-test-cluster)
add_test(NAME pg_test_cluster_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-test-cluster start ${VLQZ_PG_TEST_DIR})
add_test(NAME pg_test_cluster_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-test-cluster stop ${VLQZ_PG_TEST_DIR})
set_tests_properties(pg_test_cluster_start PROPERTIES FIXTURES_SETUP pg_cluster TIMEOUT 120)
set_tests_properties(pg_test_cluster_stop PROPERTIES FIXTURES_CLEANUP pg_cluster TIMEOUT 120)

function(vlqz_add_test name)
  cmake_parse_arguments(T "POSTGRES" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_POSTGRES)
    set(properties ENVIRONMENT "VLQZ_PG_TEST_DSN_FILE=${VLQZ_PG_TEST_DIR}/dsn" FIXTURES_REQUIRED pg_cluster)
  else()
    set(properties ENVIRONMENT "VLQZ_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties})
endfunction()

# vlqz_add_pg_test(NAME SOURCES ... LIBS ...): vlqz_add_test for tests that
# need the PostgreSQL cluster.
function(vlqz_add_pg_test name)
  vlqz_add_test(${name} POSTGRES ${ARGN})
endfunction()
