# The data-interchange handler and its menu commands, run in-process on a started host.
#
# The test plug-ins: one bundle per row "name|folder under the root|kind|Info template", each
# folder a search folder of its own so that a test activates exactly the plug-ins it names.
set(KV_OSTREL_INTERCHANGE_ROOT ${KV_TEST_BUNDLE_DIR}/ostrel/interchange)
kv_add_objects_test_bundles(ROOT ${KV_OSTREL_INTERCHANGE_ROOT}
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/bundles/interchange_plugins.cpp
  INFO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/bundles/info
  ROWS
    # Three commands; one makes a bin and sends it through interchange XML and back.
    "OstrelTrip|trip|TRIP|trip"
    # Registers a command, then refuses to be kept.
    "OstrelDropping|dropping|DROPPING|dropping")
set(KV_OSTREL_INTERCHANGE_BUNDLES ${KV_OBJECTS_TEST_BUNDLE_TARGETS})

# A plug-in file object for the handler's menu definitions.
block()
  set(KV_BUNDLE_DIR ${KV_TEST_BUNDLE_DIR}/ostrel)
  kv_add_bundle(OstrelInterchangeFile
    IDENTIFIER org.kavanta.test.ostrelinterchange
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundles/plugin_file.cpp)
endblock()

kv_add_test(ostrel_interchange_test
  interchange_activation_test.cpp
  interchange_faults_test.cpp
  interchange_services_test.cpp
  menu_command_test.cpp
  LIBS ostrel_core kavanta_host)
target_compile_definitions(ostrel_interchange_test PRIVATE
  KV_OSTREL_INTERCHANGE_ROOT="${KV_OSTREL_INTERCHANGE_ROOT}"
  KV_OSTREL_FILE_BUNDLE="${KV_TEST_BUNDLE_DIR}/ostrel/OstrelInterchangeFile.bundle")
add_dependencies(ostrel_interchange_test ${KV_OSTREL_INTERCHANGE_BUNDLES}
  bundle_OstrelInterchangeFile)

# The same plug-ins through Ostrel.bundle as the host loads it (ostrel_fixture.h); this binary
# holds none of the bundle's code.
kv_add_test(ostrel_interchange_host_test interchange_host_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/kavanta/suites.cpp LIBS kavanta_host)
target_compile_definitions(ostrel_interchange_host_test PRIVATE ${KV_OSTREL_FIXTURE_DEFINITIONS}
  KV_OSTREL_INTERCHANGE_ROOT="${KV_OSTREL_INTERCHANGE_ROOT}")
add_dependencies(ostrel_interchange_host_test bundle_Ostrel kv_objects_ui
  ${KV_OSTREL_INTERCHANGE_BUNDLES})
