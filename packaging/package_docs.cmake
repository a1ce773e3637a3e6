# Makes the package's generated files in OUT_DIR, dated by the last commit
# of SOURCE_DIR (outside a git checkout by SOURCE_DATE_EPOCH, else by the
# top CMakeLists.txt), so that the same sources give the same package: the changelog (gzipped), the man
# page from the flag table (gzipped) and the config file from it.
# cmake -DGEN=gen_flag_docs -DSOURCE_DIR=... -DOUT_DIR=... -DVERSION=...
#       -DMAINTAINER=... -P package_docs.cmake
execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct:%h
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_failed ERROR_QUIET)
if(git_failed EQUAL 0 AND commit MATCHES "^([0-9]+):(.+)$")
  set(epoch ${CMAKE_MATCH_1})
  set(hash ${CMAKE_MATCH_2})
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
  set(hash "(no git checkout)")
else()
  # Sources without their history: dated by their top CMakeLists.txt.
  file(TIMESTAMP ${SOURCE_DIR}/CMakeLists.txt epoch "%s" UTC)
  set(hash "(no git checkout)")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})  # string(TIMESTAMP) honours it
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP day "%Y-%m-%d" UTC)

# Writes `content` to OUT_DIR/`name`, and `name`.gz beside it with `gzip`,
# only when it changed, so that nothing is installed anew for nothing.
function(put name content gzip)
  set(path ${OUT_DIR}/${name})
  if(EXISTS ${path} AND (NOT gzip OR EXISTS ${path}.gz))
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
  if(gzip)
    execute_process(COMMAND gzip -9nkf ${path} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

set(PACKAGE_VERSION ${VERSION})
set(PACKAGE_COMMIT ${hash})
set(PACKAGE_MAINTAINER ${MAINTAINER})
set(PACKAGE_DATE ${date})
file(READ ${SOURCE_DIR}/packaging/changelog.in template)
string(CONFIGURE "${template}" changelog @ONLY)
put(changelog "${changelog}" TRUE)

execute_process(COMMAND ${GEN} man ${day} OUTPUT_VARIABLE man COMMAND_ERROR_IS_FATAL ANY)
put(studio-host.1 "${man}" TRUE)
# The service gives --root itself (packaging/studio-host.service).
execute_process(COMMAND ${GEN} config root OUTPUT_VARIABLE conffile COMMAND_ERROR_IS_FATAL ANY)
put(studio-host.toml "${conffile}" FALSE)
