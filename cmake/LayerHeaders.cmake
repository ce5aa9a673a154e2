# Gives a library an include root of its own in the build tree that holds links to its source
# folders and to nothing else, so that "core/App.h" resolves only in the targets that link the
# library which owns src/core. The folders (or single headers) are paths under the current source
# folder.
function(qv_layer_headers target)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    # A build tree of an earlier layout may have a link where this layout has a folder of links:
    # the link goes, never what it points to.
    if(IS_SYMLINK ${parent})
      file(REMOVE ${parent})
    endif()
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
