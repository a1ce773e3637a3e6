# The module's libraries for a cross build to Windows, built from what
# Debian ships, without downloads: libzip compiled by its own CMake files
# from its Debian source (which scripts/install-deps.sh windows unpacks), as
# a static library with deflate only, on zlib from libz-mingw-w64-dev,
# linked in statically. Defines the target the native build gets from
# pkg-config: PkgConfig::LIBZIP.
enable_language(C)

set(STUDIO_DEPS_SOURCE_DIR /usr/local/src/studio-deps
    CACHE PATH "Unpacked Debian sources of the libraries the cross build compiles")
set(LIBZIP_SOURCE_DIR ${STUDIO_DEPS_SOURCE_DIR}/libzip)
if(NOT EXISTS ${LIBZIP_SOURCE_DIR}/lib/zip_open.c)
  message(FATAL_ERROR "${LIBZIP_SOURCE_DIR} is missing: run scripts/install-deps.sh windows")
endif()

set(ZLIB_USE_STATIC_LIBS ON)  # zlib inside the DLL, no zlib1.dll beside it
foreach(option ENABLE_COMMONCRYPTO ENABLE_GNUTLS ENABLE_MBEDTLS ENABLE_OPENSSL ENABLE_BZIP2
               ENABLE_LZMA ENABLE_ZSTD BUILD_TOOLS BUILD_REGRESS BUILD_EXAMPLES BUILD_DOC
               BUILD_SHARED_LIBS LIBZIP_DO_INSTALL)
  set(${option} OFF CACHE BOOL "libzip for the cross build" FORCE)
endforeach()
# The system's own cryptography, as the native libzip has OpenSSL's: the
# module refuses encrypted entries all the same.
set(ENABLE_WINDOWS_CRYPTO ON CACHE BOOL "libzip for the cross build" FORCE)
set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)  # its visibility settings honoured
add_subdirectory(${LIBZIP_SOURCE_DIR} ${CMAKE_BINARY_DIR}/libzip EXCLUDE_FROM_ALL)
target_compile_options(zip PRIVATE -w)  # not our code to warn about
add_library(PkgConfig::LIBZIP ALIAS zip)
