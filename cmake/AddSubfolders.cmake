# Adds every sub-folder of the current folder that has a CMakeLists.txt. The zip-only build
# (no Qt) takes only the folders of the zip library and its tool, "zip..." and "qvzip", and the
# fail-call library of the tests, "failcall".
function(qv_add_subfolders)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${subdirs})
    get_filename_component(name ${dir} NAME)
    if(QV_ZIP_ONLY AND NOT name MATCHES "^(zip|qvzip$|failcall$)")
      continue()
    endif()
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
