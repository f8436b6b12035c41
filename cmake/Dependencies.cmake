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
find_package(prometheus-cpp REQUIRED)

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

# Boost.Stacktrace, header-only, symbolizing through GCC's libbacktrace with
# one process-wide state (BOOST_STACKTRACE_BACKTRACE_FORCE_STATIC). The
# compiled backend keeps a state per thread, each holding its own copy of the
# debug information (tens of MB and maps), and never frees it when the thread
# ends. The shared state is not thread-safe: platform/crash/symbolize.cpp
# serializes every use. GCC installs libbacktrace with its runtime; clang
# builds find the same files through the compiler.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE LIBBACKTRACE_LIBRARY OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include/backtrace.h
                OUTPUT_VARIABLE BACKTRACE_HEADER OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${LIBBACKTRACE_LIBRARY}" OR NOT EXISTS "${BACKTRACE_HEADER}")
  message(FATAL_ERROR "libbacktrace not found (libbacktrace.a and backtrace.h of GCC's runtime, package libgcc-12-dev)")
endif()
file(REAL_PATH "${LIBBACKTRACE_LIBRARY}" LIBBACKTRACE_LIBRARY)
file(REAL_PATH "${BACKTRACE_HEADER}" BACKTRACE_HEADER)
add_library(vlqz_stacktrace INTERFACE)
target_link_libraries(vlqz_stacktrace INTERFACE ${LIBBACKTRACE_LIBRARY} ${CMAKE_DL_LIBS})
target_compile_definitions(vlqz_stacktrace INTERFACE BOOST_STACKTRACE_USE_BACKTRACE
                           BOOST_STACKTRACE_BACKTRACE_FORCE_STATIC
                           BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE="${BACKTRACE_HEADER}")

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

# The service's allocator: jemalloc serves the many small allocations of a
# request from per-thread caches at a fraction of the C library's cost. The
# sanitizers bring allocators of their own.
set(VLQZ_JEMALLOC_LIBRARY "")
if(VLQZ_JEMALLOC AND NOT VLQZ_SANITIZE AND NOT VLQZ_TSAN AND NOT VLQZ_FUZZ)
  find_library(VLQZ_JEMALLOC_FOUND NAMES jemalloc)
  if(VLQZ_JEMALLOC_FOUND)
    set(VLQZ_JEMALLOC_LIBRARY ${VLQZ_JEMALLOC_FOUND})
  else()
    message(STATUS "jemalloc not found: the service uses the C library's allocator")
  endif()
endif()
