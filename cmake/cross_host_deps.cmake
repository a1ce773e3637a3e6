# The host's libraries for a cross build to Windows, built from what Debian
# ships for the build machine, without downloads: Boost (Beast and Asio) and
# CLI11 header-only, libdeflate, libxcrypt and OpenSSL compiled from their
# Debian sources (which scripts/install-deps.sh windows unpacks). Defines
# the targets the native build gets from find_package and pkg-config:
# Boost::headers, Threads::Threads, CLI11::CLI11, PkgConfig::LIBDEFLATE,
# PkgConfig::LIBCRYPT, OpenSSL::SSL and OpenSSL::Crypto.
include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
enable_language(C)

set(STUDIO_DEPS_SOURCE_DIR /usr/local/src/studio-deps
    CACHE PATH "Unpacked Debian sources of the libraries the cross build compiles")
foreach(source libdeflate/lib/deflate_compress.c libxcrypt/lib/crypt.c openssl/Configure)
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

# OpenSSL's libraries, by its own Configure and Makefile in a folder of the
# build (its sources stay as unpacked): about a minute on two cores.
include(ExternalProject)
set(OPENSSL_SOURCE ${STUDIO_DEPS_SOURCE_DIR}/openssl)
set(OPENSSL_PREFIX ${CMAKE_BINARY_DIR}/openssl)
ExternalProject_Add(studio_openssl_build
  SOURCE_DIR ${OPENSSL_SOURCE}
  BINARY_DIR ${OPENSSL_PREFIX}/build
  INSTALL_DIR ${OPENSSL_PREFIX}
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  CONFIGURE_COMMAND ${PERL} ${OPENSSL_SOURCE}/Configure mingw64
                    --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests no-module
                    --prefix=<INSTALL_DIR> --libdir=lib
  BUILD_COMMAND $(MAKE) build_libs
  INSTALL_COMMAND $(MAKE) install_dev
  BUILD_BYPRODUCTS ${OPENSSL_PREFIX}/lib/libssl.a ${OPENSSL_PREFIX}/lib/libcrypto.a
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
file(MAKE_DIRECTORY ${OPENSSL_PREFIX}/include)
add_library(studio_openssl_crypto_a STATIC IMPORTED)
set_target_properties(studio_openssl_crypto_a PROPERTIES
  IMPORTED_LOCATION ${OPENSSL_PREFIX}/lib/libcrypto.a
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;gdi32;advapi32;user32")
add_library(studio_openssl_ssl_a STATIC IMPORTED)
set_target_properties(studio_openssl_ssl_a PROPERTIES
  IMPORTED_LOCATION ${OPENSSL_PREFIX}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES studio_openssl_crypto_a)
add_library(studio_openssl INTERFACE)
target_include_directories(studio_openssl SYSTEM INTERFACE ${OPENSSL_PREFIX}/include)
target_link_libraries(studio_openssl INTERFACE studio_openssl_ssl_a)
add_dependencies(studio_openssl studio_openssl_build)
add_library(OpenSSL::SSL ALIAS studio_openssl)
add_library(OpenSSL::Crypto ALIAS studio_openssl)
