# Installs the project's libraries with their public headers and a CMake package configuration,
# so that other programs can
#
#   find_package(Kavanta REQUIRED)
#   target_link_libraries(app PRIVATE Kavanta::caskel)          # the container library
#   target_link_libraries(app PRIVATE Kavanta::edl_engine)      # the EDL engine, when built
#
# Each library has an export set of its own, installed in its own component, and the package
# configuration loads whichever target files are installed: installing the "caskel" and "config"
# components alone gives a working package for the container library.
#
# Headers keep their place in the source tree under include/ ("container/CMAPI.h",
# "edl/engine/quil.h", "host/QVCore.h"), as the code includes them.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavanta)
set(KV_EXPORT_FILES)

# Installs a target's public headers under include/<its folder in the source tree>: the ones its
# PUBLIC_HEADER property names, else every header of its folder whose name does not say private.
function(kv_install_headers target component)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source_dir})
  get_target_property(headers ${target} PUBLIC_HEADER)
  if(NOT headers)
    file(GLOB headers ${source_dir}/*.h)
    list(FILTER headers EXCLUDE REGEX "[Pp]rivate[^/]*\\.h$")
  endif()
  set(absolute)
  foreach(h IN LISTS headers)
    if(IS_ABSOLUTE ${h})
      list(APPEND absolute ${h})
    else()
      list(APPEND absolute ${source_dir}/${h})
    endif()
  endforeach()
  if(absolute)
    install(FILES ${absolute} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${rel} COMPONENT ${component})
  endif()
endfunction()

# Makes a target's usage requirements valid outside the build tree: include folders inside the
# source or build tree hold for the build only; an installed package uses include/.
function(kv_make_exportable target)
  get_target_property(type ${target} TYPE)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(fixed)
  if(dirs)
    foreach(d IN LISTS dirs)
      if(NOT d MATCHES "^\\$<" AND (d MATCHES "^${PROJECT_SOURCE_DIR}" OR d MATCHES "^${PROJECT_BINARY_DIR}"))
        list(APPEND fixed "$<BUILD_INTERFACE:${d}>")
      else()
        list(APPEND fixed "${d}")
      endif()
    endforeach()
  endif()
  list(APPEND fixed "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  list(REMOVE_DUPLICATES fixed)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${fixed}")
endfunction()

# True when every target a target links is one of the allowed ones (or not a target at all, such
# as a system library), so that its export set can be complete.
function(kv_links_within target allowed result)
  set(ok TRUE)
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(libs)
      foreach(lib IN LISTS libs)
        if(TARGET ${lib} AND NOT lib IN_LIST allowed)
          set(ok FALSE)
        endif()
      endforeach()
    endif()
  endforeach()
  set(${result} ${ok} PARENT_SCOPE)
endfunction()

# install(TARGETS) with an export set named Kavanta<set>Targets.
function(kv_install_export set component)
  install(TARGETS ${ARGN} EXPORT Kavanta${set}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT Kavanta${set}Targets NAMESPACE Kavanta:: DESTINATION ${KV_INSTALL_CMAKEDIR}
    COMPONENT ${component})
endfunction()

# --- The container library -------------------------------------------------------------------
if(TARGET caskel)
  kv_install_export(Caskel caskel caskel)
  install(FILES ${PROJECT_SOURCE_DIR}/container/CMAPI.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/container COMPONENT caskel)
  list(APPEND KV_EXPORT_FILES KavantaCaskelTargets.cmake)
endif()

# --- The EDL engine and its timecode unit, with the host core they link ----------------------
set(kv_edl_targets)
foreach(t edl_timecode edl_engine)
  if(TARGET ${t})
    list(APPEND kv_edl_targets ${t})
  endif()
endforeach()
set(kv_edl_allowed ${kv_edl_targets} QVCore kv_host_interface)
set(kv_edl_exportable TRUE)
foreach(t IN LISTS kv_edl_targets QVCore)
  if(TARGET ${t})
    kv_links_within(${t} "${kv_edl_allowed}" ok)
    if(NOT ok)
      set(kv_edl_exportable FALSE)
    endif()
  endif()
endforeach()
if(kv_edl_targets AND NOT kv_edl_exportable)
  message(STATUS "Kavanta install: the EDL libraries link targets outside their package; not exported")
elseif(kv_edl_targets)
  if(TARGET kv_host_interface AND TARGET QVCore)
    kv_make_exportable(kv_host_interface)
    kv_install_export(Host edl kv_host_interface QVCore)
    file(GLOB kv_host_headers ${PROJECT_SOURCE_DIR}/host/*.h)
    install(FILES ${kv_host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host COMPONENT edl)
    list(APPEND KV_EXPORT_FILES KavantaHostTargets.cmake)
  endif()
  foreach(t IN LISTS kv_edl_targets)
    kv_make_exportable(${t})
    kv_install_headers(${t} edl)
  endforeach()
  kv_install_export(Edl edl ${kv_edl_targets})
  list(APPEND KV_EXPORT_FILES KavantaEdlTargets.cmake)
endif()

# --- Package configuration ---------------------------------------------------------------------
set(kv_config_in ${PROJECT_BINARY_DIR}/KavantaConfig.cmake.in)
file(WRITE ${kv_config_in} [=[
@PACKAGE_INIT@

# Targets: Kavanta::caskel, and Kavanta::edl_engine, Kavanta::edl_timecode, Kavanta::QVCore where
# they were installed. Components name the libraries (caskel, edl_engine, edl_timecode).
foreach(kv_part IN ITEMS Caskel Host Edl)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/Kavanta${kv_part}Targets.cmake")
    include("${CMAKE_CURRENT_LIST_DIR}/Kavanta${kv_part}Targets.cmake")
  endif()
endforeach()
foreach(kv_component IN LISTS Kavanta_FIND_COMPONENTS)
  if(TARGET Kavanta::${kv_component})
    set(Kavanta_${kv_component}_FOUND TRUE)
  else()
    set(Kavanta_${kv_component}_FOUND FALSE)
  endif()
endforeach()
check_required_components(Kavanta)
]=])
configure_package_config_file(${kv_config_in} ${PROJECT_BINARY_DIR}/KavantaConfig.cmake
  INSTALL_DESTINATION ${KV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KavantaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KavantaConfig.cmake ${PROJECT_BINARY_DIR}/KavantaConfigVersion.cmake
  DESTINATION ${KV_INSTALL_CMAKEDIR} COMPONENT config)
