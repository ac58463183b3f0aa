# kv_add_bundle(<Name> IDENTIFIER <id> SOURCES <src>... [LIBS <lib>...] [RESOURCES <dir>]
#               [VERSION <v>])
#
# Builds a plug-in as a MODULE library (only its entry points visible) and assembles
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Info.plist
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Linux/<Name>        the shared object
#   ${KV_BUNDLE_DIR}/<Name>.bundle/Contents/Resources/...      copied from RESOURCES
# The target is named bundle_<Name>.
#
# kv_add_plugin(<Name> IDENTIFIER <id> SOURCES <src>... [LIBS <lib>...] [RESOURCES <dir>]
#               [VERSION <v>])
#
# A product bundle: its sources are compiled once, into the object library <name>_objects
# (<name> is <Name> in lower case), which makes both the bundle and the static library
# <name>_core, through which the tests reach the plug-in's internals with the same code the
# host loads.
set(KV_BUNDLE_PLIST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/Info.plist.in)

# A misspelt keyword or a missing argument fails the configure instead of building less.
function(kv_bundle_check_arguments fn name)
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${fn}(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "${fn}(${name}): IDENTIFIER is required")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${fn}(${name}): SOURCES is required")
  endif()
  if(ARG_RESOURCES AND NOT IS_DIRECTORY ${ARG_RESOURCES})
    message(FATAL_ERROR "${fn}(${name}): no resource folder ${ARG_RESOURCES}")
  endif()
endfunction()

function(kv_add_bundle name)
  cmake_parse_arguments(ARG "" "IDENTIFIER;RESOURCES;VERSION" "SOURCES;LIBS" ${ARGN})
  kv_bundle_check_arguments(kv_add_bundle ${name})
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
    # Not a source list: the copy is redone whenever any file of the folder changes.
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

function(kv_add_plugin name)
  cmake_parse_arguments(ARG "" "IDENTIFIER;RESOURCES;VERSION" "SOURCES;LIBS" ${ARGN})
  kv_bundle_check_arguments(kv_add_plugin ${name})
  string(TOLOWER ${name} lower)
  set(links ${ARG_LIBS} QVCore kv_host_interface)

  add_library(${lower}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${lower}_objects PUBLIC ${links})
  set_target_properties(${lower}_objects PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${lower}_core STATIC $<TARGET_OBJECTS:${lower}_objects>)
  target_link_libraries(${lower}_core PUBLIC ${links})

  set(bundle_args IDENTIFIER ${ARG_IDENTIFIER} SOURCES $<TARGET_OBJECTS:${lower}_objects>
    LIBS ${ARG_LIBS})
  if(ARG_RESOURCES)
    list(APPEND bundle_args RESOURCES ${ARG_RESOURCES})
  endif()
  if(ARG_VERSION)
    list(APPEND bundle_args VERSION ${ARG_VERSION})
  endif()
  kv_add_bundle(${name} ${bundle_args})
  # The libraries a bundle links are linked in whole; their symbols stay inside the bundle so
  # that bundles linking their own copy of a library never bind to each other's.
  target_link_options(bundle_${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()
