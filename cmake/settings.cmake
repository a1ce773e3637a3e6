# Compiler settings and found packages that every folder's targets share.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# The host and the module land at the top of the build folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_compile_options(-Wall -Wextra)
if(WIN32 OR (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release"))
  # GCC 12's string code trips a false -Wrestrict under mingw-w64 and at -O3.
  add_compile_options(-Wno-restrict)
endif()

if(STUDIO_BUILD_FUZZERS)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(STUDIO_BUILD_TESTS OFF)
endif()

if(CMAKE_CROSSCOMPILING)
  # RapidJSON is header-only and platform-neutral: the build machine's serve.
  include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
  studio_build_machine_headers(RAPIDJSON_INCLUDE_DIRS /usr/include/rapidjson)
else()
  find_package(RapidJSON REQUIRED)
endif()
# Every x86-64 processor has SSE2, with which RapidJSON skips white space 16
# bytes at a time: the stored form is mostly indentation.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(RAPIDJSON_DEFINITIONS RAPIDJSON_SSE2)
endif()
