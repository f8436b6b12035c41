# Message relay of the embedded engine (relay tables in the system file).
add_library(vlqz_db_relay
  ${CMAKE_CURRENT_LIST_DIR}/relay_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_hub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_store.cpp)
target_link_libraries(vlqz_db_relay PUBLIC vlqz_base vlqz_log SQLite::SQLite3 Threads::Threads)

vlqz_add_test(vlqz_db_relay_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/relay_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/relay_store_test.cpp
  LIBS vlqz_db_relay vlqz_test_folder)
