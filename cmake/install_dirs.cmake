# Where `cmake --install` puts things, relative to the prefix: the host in
# bin/, the module in lib/<multiarch>/studio-host/ (a private plug-in, not
# a library others link), the README, the sample library and the library
# page below share/. The host finds the module and the page relative to its
# own folder, so an installation works under any prefix.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(STUDIO_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/studio-host)
else()
  set(STUDIO_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/studio-host)
endif()
set(STUDIO_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/studio-host)
set(STUDIO_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/studio-host)
# The same, as seen from the installed executable's folder.
file(RELATIVE_PATH STUDIO_MODULE_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${STUDIO_MODULE_INSTALL_DIR})
file(RELATIVE_PATH STUDIO_DATA_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${STUDIO_DATA_INSTALL_DIR})
