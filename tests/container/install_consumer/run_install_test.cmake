# Installs the project into scratch prefixes, checks that exactly the public headers were
# installed, builds the consumer against the package and runs it: once with the container
# library's components alone ("caskel" and "config"), once with everything. Variables:
# BINARY_DIR, SOURCE_DIR, WORK_DIR, FLAGS.
file(REMOVE_RECURSE ${WORK_DIR})

function(check_step rc what)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${rc}")
  endif()
endfunction()

# check_install(<name> <caskel-only ON|OFF> COMPONENTS <component>... HEADERS <header>...)
# with no components meaning a whole install.
function(check_install name caskel_only)
  cmake_parse_arguments(ARG "" "" "COMPONENTS;HEADERS" ${ARGN})
  set(prefix ${WORK_DIR}/${name}/prefix)
  set(build ${WORK_DIR}/${name}/build)
  if(ARG_COMPONENTS)
    foreach(component IN LISTS ARG_COMPONENTS)
      execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                              --component ${component}
                      RESULT_VARIABLE rc)
      check_step(${rc} "${name}: install of ${component}")
    endforeach()
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                    RESULT_VARIABLE rc)
    check_step(${rc} "${name}: install")
  endif()

  file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT installed)
  if(NOT installed STREQUAL ARG_HEADERS)
    message(FATAL_ERROR "${name}: installed headers ${installed}\nexpected only ${ARG_HEADERS}")
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
                          -DCMAKE_PREFIX_PATH=${prefix} -DKV_CASKEL_ONLY=${caskel_only}
                          -DCMAKE_CXX_COMPILER=${CXX}
                          "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
                  RESULT_VARIABLE rc)
  check_step(${rc} "${name}: configuring the consumer")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc)
  check_step(${rc} "${name}: building the consumer")
  execute_process(COMMAND ${build}/consumer ${WORK_DIR}/${name} RESULT_VARIABLE rc)
  check_step(${rc} "${name}: the consumer")
endfunction()

check_install(caskel ON COMPONENTS caskel config HEADERS container/CMAPI.h)
check_install(all OFF HEADERS
  container/CMAPI.h
  edl/engine/quil.h
  edl/engine/timecode/timecode_bcd.h
  host/QVCore.h)
file(REMOVE_RECURSE ${WORK_DIR})
