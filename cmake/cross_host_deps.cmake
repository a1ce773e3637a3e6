# The host's libraries for a cross build to Windows, built from what Debian
# ships for the build machine, without downloads: RESTinio, Asio, fmt and
# CLI11 header-only, http-parser and libdeflate compiled from their Debian
# sources (which scripts/install-deps.sh windows unpacks). Defines the
# targets the native build gets from find_package and pkg-config:
# restinio::restinio, CLI11::CLI11 and PkgConfig::LIBDEFLATE.
include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
enable_language(C)

set(STUDIO_DEPS_SOURCE_DIR /usr/local/src/studio-deps
    CACHE PATH "Unpacked Debian sources of the libraries the cross build compiles")
foreach(source http-parser/http_parser.c libdeflate/lib/deflate_compress.c)
  if(NOT EXISTS ${STUDIO_DEPS_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${STUDIO_DEPS_SOURCE_DIR}/${source} is missing: "
                        "run scripts/install-deps.sh windows")
  endif()
endforeach()

set(HTTP_PARSER_DIR ${STUDIO_DEPS_SOURCE_DIR}/http-parser)
add_library(studio_http_parser STATIC ${HTTP_PARSER_DIR}/http_parser.c)
target_include_directories(studio_http_parser SYSTEM PUBLIC ${HTTP_PARSER_DIR})

# libdeflate's library part, as its own Makefile builds it.
set(LIBDEFLATE_DIR ${STUDIO_DEPS_SOURCE_DIR}/libdeflate)
file(GLOB LIBDEFLATE_SOURCES ${LIBDEFLATE_DIR}/lib/*.c ${LIBDEFLATE_DIR}/lib/x86/*.c)
add_library(studio_libdeflate STATIC ${LIBDEFLATE_SOURCES})
target_include_directories(studio_libdeflate SYSTEM PUBLIC ${LIBDEFLATE_DIR})
target_compile_options(studio_libdeflate PRIVATE -w)  # not our code to warn about
add_library(PkgConfig::LIBDEFLATE ALIAS studio_libdeflate)

studio_build_machine_headers(ASIO_DIR /usr/include/asio /usr/include/asio.hpp)
studio_build_machine_headers(FMT_DIR /usr/include/fmt)
studio_build_machine_headers(RESTINIO_DIR /usr/include/restinio)
add_library(studio_restinio INTERFACE)
target_include_directories(studio_restinio SYSTEM INTERFACE ${RESTINIO_DIR} ${ASIO_DIR} ${FMT_DIR})
# RESTinio's own package definitions, fmt without its compiled part, and
# Windows 10 as the oldest target Asio builds for.
target_compile_definitions(studio_restinio INTERFACE
  ASIO_STANDALONE ASIO_HAS_STD_CHRONO ASIO_DISABLE_STD_STRING_VIEW FMT_HEADER_ONLY
  _WIN32_WINNT=0x0A00)
target_link_libraries(studio_restinio INTERFACE studio_http_parser ws2_32 mswsock)
add_library(restinio::restinio ALIAS studio_restinio)

studio_build_machine_headers(CLI11_DIR /usr/include/CLI)
add_library(studio_cli11 INTERFACE)
target_include_directories(studio_cli11 SYSTEM INTERFACE ${CLI11_DIR})
add_library(CLI11::CLI11 ALIAS studio_cli11)
