# Header-only libraries of the build machine's Debian packages for a cross
# build: each is reached through a folder of its own that links only its own
# entries of /usr/include, so that no other header of the build machine
# leaks into the cross build.
#
# studio_build_machine_headers(DIR_VAR ENTRY...): makes the folder and sets
# DIR_VAR to it.
function(studio_build_machine_headers dir_var)
  list(GET ARGN 0 first)
  get_filename_component(folder ${first} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/build-machine-include/${folder})
  file(MAKE_DIRECTORY ${dir})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${entry})
      message(FATAL_ERROR "${entry} is missing: run scripts/install-deps.sh windows")
    endif()
    get_filename_component(name ${entry} NAME)
    file(CREATE_LINK ${entry} ${dir}/${name} SYMBOLIC)
  endforeach()
  set(${dir_var} ${dir} PARENT_SCOPE)
endfunction()
