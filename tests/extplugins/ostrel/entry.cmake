# The entry, its registrar and event notification. The event plug-in test bundles are built
# from one table into a folder of their own; the tests copy the ones they need into the places
# Ostrel searches under a scratch host root. Each row:
#   name (the plug-in's class) | folder under ${KV_OSTREL_EVENT_BUNDLES} | kind | Info template
# Kinds (bundles/event_plugins.cpp): RECORDER subscribes to every event type and answers 0,
# REFUSER subscribes to the start-up and will-quit events and answers 1, SILENT subscribes to
# nothing.
set(KV_OSTREL_EVENT_BUNDLES ${KV_TEST_BUNDLE_DIR}/ostrel/events)
kv_add_objects_test_bundles(ROOT ${KV_OSTREL_EVENT_BUNDLES}
  SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/bundles/event_plugins.cpp
  INFO_DIR ${CMAKE_CURRENT_SOURCE_DIR}/bundles/info
  ROWS
    "Recorder|.|RECORDER|event_plugin"
    # Sorted before Recorder, so it is created and subscribes first.
    "EarlyRefuser|.|REFUSER|event_plugin"
    "Silent|.|SILENT|event_plugin"
    # One recorder for each place searched: the built-in folder and domains 1 to 3.
    "BuiltInRecorder|.|RECORDER|event_plugin"
    "UserRecorder|.|RECORDER|event_plugin"
    "LocalRecorder|.|RECORDER|event_plugin"
    "SystemRecorder|.|RECORDER|event_plugin")
set(KV_OSTREL_EVENT_BUNDLE_TARGETS ${KV_OBJECTS_TEST_BUNDLE_TARGETS})
foreach(target IN LISTS KV_OSTREL_EVENT_BUNDLE_TARGETS)
  get_target_property(class ${target} OUTPUT_NAME)
  target_compile_definitions(${target} PRIVATE KV_EVENT_PLUGIN_CLASS="${class}")
  target_link_libraries(${target} PRIVATE QVCore)
endforeach()

# ostrel_fixture.h: where the built bundles and the user-interface library are.
set(KV_OSTREL_FIXTURE_DEFINITIONS
  KV_OSTREL_EVENT_BUNDLES="${KV_OSTREL_EVENT_BUNDLES}"
  KV_OBJECTS_UI_FRAMEWORK="${KV_OBJECTS_UI_FRAMEWORK}")

# The internals: the entry's answers, the registrar, the wrapped objects and the handler of
# event plug-ins.
kv_add_test(ostrel_entry_test entry_test.cpp event_notification_test.cpp
  LIBS ostrel_core kavanta_host)
target_compile_definitions(ostrel_entry_test PRIVATE ${KV_OSTREL_FIXTURE_DEFINITIONS})
add_dependencies(ostrel_entry_test ${KV_OSTREL_EVENT_BUNDLE_TARGETS})

# The bundle as the host loads it: start-up, activation and quit. This binary holds none of
# the bundle's code.
kv_add_test(ostrel_entry_host_test ${PROJECT_SOURCE_DIR}/tests/platform/kavanta/suites.cpp
  entry_host_test.cpp LIBS kavanta_host kv_test_code_trust)
target_compile_definitions(ostrel_entry_host_test PRIVATE ${KV_OSTREL_FIXTURE_DEFINITIONS})
add_dependencies(ostrel_entry_host_test bundle_Ostrel kv_objects_ui
  ${KV_OSTREL_EVENT_BUNDLE_TARGETS})
