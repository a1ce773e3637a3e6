# Fails when a layer includes a header of a layer it must not know:
# host/ nothing of routes/, json/ nothing of routes/ or host/.
function(check_layer folder pattern)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} hits REGEX "^[ \t]*#[ \t]*include[ \t]*\"${pattern}")
    if(hits)
      message(SEND_ERROR "${source} includes a header it must not: ${hits}")
    endif()
  endforeach()
endfunction()
check_layer(host "routes/")
check_layer(json "(routes|host)/")
check_layer(include "(routes|host)/")
