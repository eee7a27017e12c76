# One object library per layer folder. A layer's sources see, through include
# roots, only the folders of the layers it links (and their own links), so an
# include of a layer above or beside it fails to compile: each layer's root is
# a generated directory holding one symlink, <root>/<folder> -> the folder,
# and it travels to the layers above with the link.
#
#   zbhevc_add_layer(<folder> [LINKS <layer targets below>...])
#
# Every <folder>/*.cpp is a source (a new file needs no edit here); a folder
# without sources yet still gets its target. <target>_headers compiles the
# folder's headers alone.
function(zbhevc_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS")
  set(target zbhevc_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${folder}_no_sources.cpp)
    file(WRITE ${placeholder} "// ${folder}/ has no sources yet.\n")
    set(sources ${placeholder})
  endif()
  add_library(${target} OBJECT ${sources})

  set(root ${PROJECT_BINARY_DIR}/layer_roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  target_compile_options(${target} PRIVATE ${ZBHEVC_WARNINGS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY ZBHEVC_LAYER_TARGETS ${target})

  # Every header of the folder compiled with the layer's own view, so that a
  # header no source of its layer includes cannot reach upwards either.
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(headers)
    set(content "")
    foreach(header ${headers})
      get_filename_component(header_name ${header} NAME)
      string(APPEND content "#include \"${folder}/${header_name}\"\n")
    endforeach()
    set(check ${CMAKE_CURRENT_BINARY_DIR}/${folder}_headers.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "${content}")
    add_library(${target}_headers OBJECT ${check})
    target_link_libraries(${target}_headers PRIVATE ${target})
    target_compile_options(${target}_headers PRIVATE ${ZBHEVC_WARNINGS})
  endif()
endfunction()
