# Fails when a layer includes a header of a layer it must not know. From the
# bottom: base/ (Status) includes nothing of the project; json/ only base/;
# the contract headers of include/ only json/ and base/; routes/ (the
# module) nothing of host/, nor host/ anything of routes/. Within host/,
# http/ (the wire) is below routing/, files/, ops/ and serving/, which use
# it and which it never includes.
function(check_layer folder pattern)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} hits REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${pattern})")
    if(hits)
      message(SEND_ERROR "${source} includes a header it must not: ${hits}")
    endif()
  endforeach()
endfunction()
set(contract "studio/(request|response|route_group)\\.h")
check_layer(base "(routes|host|tests)/|studio/json/|${contract}")
check_layer(json "(routes|host|tests)/|${contract}")
check_layer(include "(routes|host|tests)/")
check_layer(routes "host/")
check_layer(host "routes/")
check_layer(host/http "host/(routing|files|ops|serving)/")
