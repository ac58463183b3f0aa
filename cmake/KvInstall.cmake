# Installs the project's libraries with their public headers and a CMake package configuration,
# so that other programs can
#
#   find_package(Kavanta REQUIRED)
#   target_link_libraries(app PRIVATE Kavanta::caskel)          # the container library
#   target_link_libraries(app PRIVATE Kavanta::edl_engine)      # the EDL engine
#
# Each library has an export set of its own, installed in its own component, and the package
# configuration loads whichever target files are installed: installing the "caskel" and "config"
# components alone gives a working package for the container library.
#
# Only public headers are installed, each self-contained, in their place in the source tree under
# include/ ("container/CMAPI.h", "edl/engine/quil.h"), as the code includes them.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavanta)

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

# Installs headers (paths from the repository root) under include/ at the same place.
function(kv_install_public_headers component)
  foreach(h IN LISTS ARGN)
    get_filename_component(dir ${h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
      COMPONENT ${component})
  endforeach()
endfunction()

# --- The container library -------------------------------------------------------------------
kv_install_export(Caskel caskel caskel)
kv_install_public_headers(caskel container/CMAPI.h)

# --- The EDL engine and its timecode unit, with the host core they link ----------------------
# The engine's records are host memory blocks, made and released through the host core's calls,
# so the core's header comes with the engine's. The engine replaces the files it writes through
# the files substitute, which comes with it (with the bundle library the substitute reads through).
kv_install_export(Host edl kv_host_interface QVCore kv_bundles kv_files)
# Installed side by side, the files substitute finds the bundle library beside itself.
set_target_properties(kv_files kv_bundles PROPERTIES INSTALL_RPATH "$ORIGIN")
kv_install_export(Edl edl edl_timecode edl_engine)
kv_install_public_headers(edl
  edl/engine/quil.h
  edl/engine/timecode/timecode_bcd.h
  host/QVCore.h)

# --- Package configuration ---------------------------------------------------------------------
set(kv_config_in ${PROJECT_BINARY_DIR}/KavantaConfig.cmake.in)
file(WRITE ${kv_config_in} [=[
@PACKAGE_INIT@

# Targets: Kavanta::caskel, and Kavanta::edl_engine, Kavanta::edl_timecode, Kavanta::QVCore,
# Kavanta::kv_files, Kavanta::kv_bundles where they were installed. Components name the libraries (caskel, edl_engine, edl_timecode, QVCore).
# The files substitute the engine writes through reads bundles with libplist.
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/KavantaHostTargets.cmake")
  include(CMakeFindDependencyMacro)
  find_dependency(PkgConfig)
  pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
endif()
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
