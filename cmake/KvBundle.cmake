# kv_add_bundle(<Name> IDENTIFIER <id> SOURCES <src>... [LIBS <lib>...] [RESOURCES <dir>]
#               [VERSION <v>])
#
# Builds a plug-in as a MODULE library (only its entry points visible) and assembles
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Info.plist
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Linux/<Name>        the shared object
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Resources/...      copied from RESOURCES
# The target is named bundle_<Name>.
set(KV_BUNDLE_PLIST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/Info.plist.in)

function(kv_add_bundle name)
  cmake_parse_arguments(ARG "" "IDENTIFIER;RESOURCES;VERSION" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "kv_add_bundle(${name}): IDENTIFIER is required")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  set(target bundle_${name})
  set(contents ${KV_BUNDLE_DIR}/${name}.bundle/Contents)

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QVCore kv_host_interface ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${contents}/Linux
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  set(KV_BUNDLE_NAME ${name})
  set(KV_BUNDLE_IDENTIFIER ${ARG_IDENTIFIER})
  set(KV_BUNDLE_EXECUTABLE ${name})
  set(KV_BUNDLE_VERSION ${ARG_VERSION})
  configure_file(${KV_BUNDLE_PLIST_TEMPLATE} ${contents}/Info.plist @ONLY)

  if(ARG_RESOURCES)
    file(GLOB_RECURSE res_files CONFIGURE_DEPENDS ${ARG_RESOURCES}/*)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${contents}/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_RESOURCES} ${contents}/Resources
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${res_files}
      COMMENT "Assembling resources of ${name}.bundle")
    add_custom_target(${target}_resources DEPENDS ${stamp})
    add_dependencies(${target} ${target}_resources)
  endif()
endfunction()
