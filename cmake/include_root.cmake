# Each folder of the program is included by its own name ("core/dispatcher.hpp"), through an include root of its
# own in the build tree that holds nothing but a link to that folder. A target gets a root only from the targets it
# links, so a file can include only the folders its target depends on, and an include the wrong way (the core
# reaching into the host, the platform into the core) does not build. The links live in the build tree only, which
# is always on the build machine, also when cross-building.
function(kartello_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
