# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

# RapidJSON's CMake package gives include directories only.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

# SimpleIni: Debian ships the header with its template instances in a shared
# library; its UTF conversion header is not shipped.
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
find_library(SIMPLEINI_LIBRARY simpleini REQUIRED)
add_library(simpleini INTERFACE)
target_include_directories(simpleini SYSTEM INTERFACE ${SIMPLEINI_INCLUDE_DIR})
target_link_libraries(simpleini INTERFACE ${SIMPLEINI_LIBRARY})
target_compile_definitions(simpleini INTERFACE SI_NO_CONVERSION)

# Boost.Stacktrace with the addr2line-free backtrace backend when present.
find_library(BOOST_STACKTRACE_BACKTRACE boost_stacktrace_backtrace)
add_library(vlqz_stacktrace INTERFACE)
if(BOOST_STACKTRACE_BACKTRACE)
  target_link_libraries(vlqz_stacktrace INTERFACE ${BOOST_STACKTRACE_BACKTRACE} ${CMAKE_DL_LIBS})
  target_compile_definitions(vlqz_stacktrace INTERFACE BOOST_STACKTRACE_LINK BOOST_STACKTRACE_USE_BACKTRACE)
else()
  target_link_libraries(vlqz_stacktrace INTERFACE ${CMAKE_DL_LIBS})
  target_compile_definitions(vlqz_stacktrace INTERFACE BOOST_STACKTRACE_USE_ADDR2LINE)
endif()

find_package(GTest REQUIRED)
if(VLQZ_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(VLQZ_GUI)
  find_package(Qt6 COMPONENTS Widgets Test QUIET)
  if(NOT Qt6_FOUND)
    message(STATUS "Qt 6 not found: the configuration windows are not built")
    set(VLQZ_GUI OFF)
  endif()
endif()
