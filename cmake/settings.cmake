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

# STUDIO_HARDENING: Debian's hardening flags, as dpkg-buildflags gives them
# with every hardening feature asked for (fortify, stack protector, relro,
# bindnow; GCC makes PIE by default). `make` builds with them, so the tests
# run what the package ships.
option(STUDIO_HARDENING "Build with the hardening flags of dpkg-buildflags" OFF)
if(STUDIO_HARDENING)
  find_program(STUDIO_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${STUDIO_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _studio_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_studio_flags UNIX_COMMAND "${_studio_flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${_studio_flags})
    else()
      add_compile_options(${_studio_flags})
    endif()
  endforeach()
endif()

# STUDIO_SANITIZE=thread or address (ASan with UBSan, which stops at its
# first finding): every target of the build, the host and the module too.
set(STUDIO_SANITIZE "" CACHE STRING "Sanitizer of the whole build: thread, address or empty")
if(STUDIO_SANITIZE STREQUAL "thread")
  set(_studio_sanitize_flags -fsanitize=thread)
  # Asio's fenced blocks use atomic_thread_fence, which TSan does not model;
  # its handlers are ordered by the scheduler's mutex all the same.
  add_compile_options(-Wno-tsan)
elseif(STUDIO_SANITIZE STREQUAL "address")
  set(_studio_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  # GCC 12 under ASan warns of std::function members of <regex> as maybe
  # uninitialized, wrongly.
  add_compile_options(-Wno-maybe-uninitialized)
elseif(NOT STUDIO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "STUDIO_SANITIZE: '${STUDIO_SANITIZE}' is neither thread nor address")
endif()
if(_studio_sanitize_flags)
  add_compile_options(${_studio_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${_studio_sanitize_flags})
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
