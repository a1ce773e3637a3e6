/* libxcrypt's configuration for the cross build to Windows with mingw-w64,
   in place of what its configure script finds (cmake/cross_host_deps.cmake).
   Only crypt_rn and its three hashes are used: no random source is needed,
   as the host makes no salts. */
#define PACKAGE_VERSION "4.4.33"
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_STATIC_ASSERT_IN_ASSERT_H 1
#define HAVE_MAX_ALIGN_T 1
#define ENDIANNESS_IS_LITTLE 1
#define alignas(n) _Alignas(n)
#define alignof(thing) _Alignof(thing)
