# The host's libraries for a cross build to Windows, built from what Debian
# ships for the build machine, without downloads: Boost (Beast and Asio) and
# CLI11 header-only, libdeflate and libxcrypt compiled from their Debian
# sources (which scripts/install-deps.sh windows unpacks). Defines the
# targets the native build gets from find_package and pkg-config:
# Boost::headers, Threads::Threads, CLI11::CLI11, PkgConfig::LIBDEFLATE and
# PkgConfig::LIBCRYPT.
include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
enable_language(C)

set(STUDIO_DEPS_SOURCE_DIR /usr/local/src/studio-deps
    CACHE PATH "Unpacked Debian sources of the libraries the cross build compiles")
foreach(source libdeflate/lib/deflate_compress.c libxcrypt/lib/crypt.c)
  if(NOT EXISTS ${STUDIO_DEPS_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${STUDIO_DEPS_SOURCE_DIR}/${source} is missing: "
                        "run scripts/install-deps.sh windows")
  endif()
endforeach()

# libdeflate's library part, as its own Makefile builds it.
set(LIBDEFLATE_DIR ${STUDIO_DEPS_SOURCE_DIR}/libdeflate)
file(GLOB LIBDEFLATE_SOURCES ${LIBDEFLATE_DIR}/lib/*.c ${LIBDEFLATE_DIR}/lib/x86/*.c)
add_library(studio_libdeflate STATIC ${LIBDEFLATE_SOURCES})
target_include_directories(studio_libdeflate SYSTEM PUBLIC ${LIBDEFLATE_DIR})
target_compile_options(studio_libdeflate PRIVATE -w)  # not our code to warn about
add_library(PkgConfig::LIBDEFLATE ALIAS studio_libdeflate)

# libxcrypt with the hashes the host takes (host/auth/password_hash.h):
# its generated headers made by its own scripts, as its Makefile makes
# them, and a configuration of ours for mingw (cmake/libxcrypt/config.h).
set(LIBXCRYPT_DIR ${STUDIO_DEPS_SOURCE_DIR}/libxcrypt)
set(LIBXCRYPT_GEN ${CMAKE_BINARY_DIR}/libxcrypt)
set(LIBXCRYPT_HASHES ",bcrypt,bcrypt_y,yescrypt,sha512crypt,")
set(LIBXCRYPT_CONFIG ${CMAKE_CURRENT_LIST_DIR}/libxcrypt/config.h)
set(LIBXCRYPT_SCRIPTS ${LIBXCRYPT_DIR}/build-aux/scripts)
find_program(PERL perl REQUIRED)
file(MAKE_DIRECTORY ${LIBXCRYPT_GEN})
configure_file(${LIBXCRYPT_CONFIG} ${LIBXCRYPT_GEN}/config.h COPYONLY)
add_custom_command(
  OUTPUT ${LIBXCRYPT_GEN}/crypt-hashes.h ${LIBXCRYPT_GEN}/crypt-symbol-vers.h
         ${LIBXCRYPT_GEN}/crypt.h
  COMMAND ${PERL} ${LIBXCRYPT_SCRIPTS}/gen-crypt-hashes-h ${LIBXCRYPT_DIR}/lib/hashes.conf
          ${LIBXCRYPT_HASHES} > crypt-hashes.h
  COMMAND ${PERL} ${LIBXCRYPT_SCRIPTS}/gen-crypt-symbol-vers-h 0 SYMVER_MIN=XCRYPT_2.0
          SYMVER_FLOOR=XCRYPT_2.0 COMPAT_ABI=no ${LIBXCRYPT_DIR}/lib/libcrypt.map.in
          > crypt-symbol-vers.h
  COMMAND ${PERL} ${LIBXCRYPT_SCRIPTS}/gen-crypt-h ${LIBXCRYPT_DIR}/lib/crypt.h.in config.h
          ${LIBXCRYPT_DIR}/lib/hashes.conf ${LIBXCRYPT_HASHES} > crypt.h
  WORKING_DIRECTORY ${LIBXCRYPT_GEN}
  DEPENDS ${LIBXCRYPT_CONFIG}
  VERBATIM)
set(LIBXCRYPT_SOURCES)
foreach(name crypt crypt-bcrypt crypt-yescrypt crypt-sha512 crypt-gensalt-static crypt-static
             alg-yescrypt-common alg-yescrypt-opt alg-sha256 alg-sha512 util-base64
             util-gensalt-sha util-get-random-bytes util-make-failure-token util-xbzero
             util-xstrcpy)
  list(APPEND LIBXCRYPT_SOURCES ${LIBXCRYPT_DIR}/lib/${name}.c)
endforeach()
add_library(studio_libxcrypt STATIC ${LIBXCRYPT_SOURCES} ${LIBXCRYPT_GEN}/crypt.h)
target_include_directories(studio_libxcrypt SYSTEM PUBLIC ${LIBXCRYPT_GEN})
target_include_directories(studio_libxcrypt PRIVATE ${LIBXCRYPT_DIR}/lib)
target_compile_definitions(studio_libxcrypt PRIVATE HAVE_CONFIG_H IN_LIBCRYPT)
target_compile_options(studio_libxcrypt PRIVATE -w)
add_library(PkgConfig::LIBCRYPT ALIAS studio_libxcrypt)

studio_build_machine_headers(BOOST_DIR /usr/include/boost)
add_library(studio_boost INTERFACE)
target_include_directories(studio_boost SYSTEM INTERFACE ${BOOST_DIR})
# Windows 10 as the oldest target Asio builds for, and its socket libraries.
target_compile_definitions(studio_boost INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(studio_boost INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS studio_boost)

find_package(Threads REQUIRED)  # the toolchain's posix thread model

studio_build_machine_headers(CLI11_DIR /usr/include/CLI)
add_library(studio_cli11 INTERFACE)
target_include_directories(studio_cli11 SYSTEM INTERFACE ${CLI11_DIR})
add_library(CLI11::CLI11 ALIAS studio_cli11)
