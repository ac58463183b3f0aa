# Fuzz targets: one for each reader of outside input, each a file that defines
# LLVMFuzzerTestOneInput. With KV_FUZZ (Clang; scripts/fuzz) each is a libFuzzer program.
# Otherwise each is built with the replay driver, and one test replays every seed and every saved
# crash input: an input that once crashed a reader fails the tests if it does again.
#
# kv_add_fuzz_target(NAME <name> SOURCES <source>... [LIBS <library>...]
#                    SEEDS <folder or pattern>... CRASHES <folder> [DICT <file>])
#   SEEDS    test data the corpus starts from: a folder (its files) or a file pattern.
#   CRASHES  where the inputs that crashed the target are kept, one small file each:
#            tests/data/<folder>/fuzz-crashes/<name>.
#   DICT     libFuzzer's dictionary of the format's words, beside the target's source.
# scripts/fuzz reads the inputs of each target from <build>/fuzz/<name>.inputs, the crash
# folder from <build>/fuzz/<name>.crashes and the dictionary from <build>/fuzz/<name>.dict.
set(KV_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/support/fuzz_replay_main.cpp)
set(KV_FUZZ_LISTS ${PROJECT_BINARY_DIR}/fuzz)

function(kv_add_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME;CRASHES;DICT" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES OR NOT ARG_SEEDS OR NOT ARG_CRASHES)
    message(FATAL_ERROR "kv_add_fuzz_target: NAME, SOURCES, SEEDS and CRASHES are required")
  endif()
  set(inputs "")
  foreach(seed IN LISTS ARG_SEEDS)
    if(IS_DIRECTORY ${seed})
      set(seed ${seed}/*)
    endif()
    file(GLOB found LIST_DIRECTORIES false CONFIGURE_DEPENDS ${seed})
    if(NOT found)
      message(FATAL_ERROR "kv_add_fuzz_target(${ARG_NAME}): no seed at ${seed}")
    endif()
    list(APPEND inputs ${found})
  endforeach()
  file(GLOB crashes LIST_DIRECTORIES false CONFIGURE_DEPENDS ${ARG_CRASHES}/*)
  list(APPEND inputs ${crashes})
  list(REMOVE_DUPLICATES inputs)
  list(SORT inputs)
  list(JOIN inputs "\n" input_lines)
  file(WRITE ${KV_FUZZ_LISTS}/${ARG_NAME}.inputs "${input_lines}\n")
  file(WRITE ${KV_FUZZ_LISTS}/${ARG_NAME}.crashes "${ARG_CRASHES}\n")
  file(REMOVE ${KV_FUZZ_LISTS}/${ARG_NAME}.dict)
  if(ARG_DICT)
    configure_file(${ARG_DICT} ${KV_FUZZ_LISTS}/${ARG_NAME}.dict COPYONLY)
  endif()

  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${ARG_NAME} PRIVATE KV_BUNDLE_DIR="${KV_BUNDLE_DIR}")
  if(KV_FUZZ)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_sources(${ARG_NAME} PRIVATE ${KV_FUZZ_REPLAY_MAIN})
  # One process replays every input: the driver names each input before handing it over, so
  # the last name printed before a crash is the input that caused it.
  add_test(NAME FuzzReplay.${ARG_NAME} COMMAND ${ARG_NAME} ${inputs})
  set_tests_properties(FuzzReplay.${ARG_NAME} PROPERTIES TIMEOUT 600)
endfunction()

set(fuzz_tests ${CMAKE_CURRENT_LIST_DIR})
set(fuzz_data ${KV_TEST_DATA})

# The list reader: detection, the reader of each format, and a CMX 3600 write of what it read.
kv_add_fuzz_target(NAME edl_reader_fuzz
  SOURCES ${fuzz_tests}/edl/engine/fuzz/edl_reader_fuzz.cpp
  LIBS edl_engine
  SEEDS ${fuzz_data}/edl_engine ${fuzz_data}/edl_gvg ${fuzz_data}/edl_io ${fuzz_data}/edl_ops
        ${fuzz_data}/edl_plugin/*.edl ${fuzz_data}/edl_rt11/*.edl ${fuzz_data}/edl_samples/*.edl
        ${fuzz_data}/edl_sony ${fuzz_data}/edl_trace
  CRASHES ${fuzz_data}/edl_io/fuzz-crashes/edl_reader_fuzz
  DICT ${fuzz_tests}/edl/engine/fuzz/edl_reader.dict)

# RT-11 floppy images: probe, directory, reading every file, writing one.
kv_add_fuzz_target(NAME rt11_image_fuzz
  SOURCES ${fuzz_tests}/edl/engine/fuzz/rt11_image_fuzz.cpp
  LIBS edl_engine
  SEEDS ${fuzz_data}/edl_rt11/fuzz-images
  CRASHES ${fuzz_data}/edl_rt11/fuzz-crashes/rt11_image_fuzz)

# Container files through the container library's public calls, every value read in full.
kv_add_fuzz_target(NAME container_walk_fuzz
  SOURCES ${fuzz_tests}/container/fuzz/container_walk_fuzz.cpp
  LIBS caskel
  SEEDS ${fuzz_data}/container
  CRASHES ${fuzz_data}/container/fuzz-crashes/container_walk_fuzz)

# OMF files through omfsummary's run on the OMF toolkit's reader.
kv_add_fuzz_target(NAME omfsummary_fuzz
  SOURCES ${fuzz_tests}/tools/omfsummary/fuzz/omfsummary_fuzz.cpp
  LIBS omf_summary
  SEEDS ${fuzz_data}/container ${fuzz_data}/omf/*.omf
  CRASHES ${fuzz_data}/omf/fuzz-crashes/omfsummary_fuzz)

# The simulated host's project files (also read as the root's preferences file) and user
# scripts; their seeds reach nesting past the readers' bound and numbers past a double's range.
kv_add_fuzz_target(NAME project_file_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/items/fuzz/project_file_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/*.kvproj ${fuzz_data}/kavanta/*.json ${fuzz_data}/edl_plugin/*.kvproj
        ${PROJECT_SOURCE_DIR}/examples/*.kvproj ${fuzz_data}/kavanta/fuzz-seeds/projects
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/project_file_fuzz
  DICT ${fuzz_tests}/platform/kavanta/items/fuzz/project_file.dict)
kv_add_fuzz_target(NAME user_script_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/user/fuzz/user_script_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/scripts ${PROJECT_SOURCE_DIR}/examples/*-user.json
        ${fuzz_data}/kavanta/fuzz-seeds/scripts
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/user_script_fuzz
  DICT ${fuzz_tests}/platform/kavanta/user/fuzz/user_script.dict)
add_dependencies(user_script_fuzz bundle_Probe)
target_compile_definitions(user_script_fuzz PRIVATE KV_PROBE_BUNDLE="${KV_TEST_BUNDLE_DIR}/Probe.bundle")

# Effect scripts as the host's script-parser service reads them.
kv_add_fuzz_target(NAME effect_script_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/items/fuzz/effect_script_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/effect_scripts
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/effect_script_fuzz)

# Interchange XML as the host's XML support suite reads it back into items.
kv_add_fuzz_target(NAME interchange_xml_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/items/fuzz/interchange_xml_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/interchange_xml
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/interchange_xml_fuzz)

# A bundle's Info.plist as parcelo reads it.
kv_add_fuzz_target(NAME bundle_info_fuzz
  SOURCES ${fuzz_tests}/tools/bundleinfo/fuzz/bundle_info_fuzz.cpp
  LIBS kv_parcelo
  SEEDS ${fuzz_data}/bundleinfo/*.bundle/Contents/Info.plist
        ${fuzz_data}/bundleinfo/*.bundle/Contents/Resources/*.lproj/Info.plist
  CRASHES ${fuzz_data}/bundleinfo/fuzz-crashes/bundle_info_fuzz)

# Movie files through the movie substitute's reader: every track and sample run, and the
# movie atom written back.
kv_add_fuzz_target(NAME movie_atom_fuzz
  SOURCES ${fuzz_tests}/platform/movies/fuzz/movie_atom_fuzz.cpp
  LIBS kv_movies kv_files
  SEEDS ${fuzz_data}/movies/*.mov
  CRASHES ${fuzz_data}/movies/fuzz-crashes/movie_atom_fuzz)

# The media a render reads: sound files opened and read through their end, among them files cut
# short, whose sound ends before the length their header gives, and floating-point files, some
# with samples beyond full scale.
kv_add_fuzz_target(NAME sound_media_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/sound/fuzz/sound_media_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/media-cut-short ${fuzz_data}/kavanta/media-floating-point
        ${fuzz_data}/kavanta/media/*.wav ${fuzz_data}/kavanta/media-movie-sound
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/sound_media_fuzz)

# Files with a second fork, as the files substitute reads them: both forks, the data fork's size
# from the trailer, and the forks written back.
kv_add_fuzz_target(NAME second_fork_fuzz
  SOURCES ${fuzz_tests}/platform/files/fuzz/second_fork_fuzz.cpp
  LIBS kv_files
  SEEDS ${fuzz_data}/files/forks
  CRASHES ${fuzz_data}/files/fuzz-crashes/second_fork_fuzz)

# Keyed archives of strings, as they come from another application's events.
kv_add_fuzz_target(NAME keyed_archive_fuzz
  SOURCES ${fuzz_tests}/platform/panels/fuzz/keyed_archive_fuzz.cpp
  LIBS kv_panels
  SEEDS ${fuzz_data}/panels/archives
  CRASHES ${fuzz_data}/panels/fuzz-crashes/keyed_archive_fuzz)

# Interchange XML through the event-driven XML tree parser and the film-database bundle's
# sequence summary reader.
kv_add_fuzz_target(NAME sequence_summary_fuzz
  SOURCES ${fuzz_tests}/filmdb/fuzz/sequence_summary_fuzz.cpp
  LIBS telvira_core
  SEEDS ${fuzz_data}/filmdb/sequences
  CRASHES ${fuzz_data}/filmdb/fuzz-crashes/sequence_summary_fuzz)

# Recorder descriptions as a watched folder's one description, matched, locked and read by.
kv_add_fuzz_target(NAME recorder_description_fuzz
  SOURCES ${fuzz_tests}/recorders/fuzz/description_fuzz.cpp
  LIBS pemberly_core kavanta_host kv_devices kv_files
  SEEDS ${fuzz_data}/recorders/descriptions
  CRASHES ${fuzz_data}/recorders/fuzz-crashes/recorder_description_fuzz)
# Recorders' in/out files through the in/out reader, under three syntaxes.
kv_add_fuzz_target(NAME recorder_inout_fuzz
  SOURCES ${fuzz_tests}/recorders/fuzz/inout_fuzz.cpp
  LIBS pemberly_core kavanta_host kv_devices kv_files
  SEEDS ${fuzz_data}/recorders/inout
  CRASHES ${fuzz_data}/recorders/fuzz-crashes/recorder_inout_fuzz)

# The external plug-in registry's cache file, read by a new manager, checked and written back.
kv_add_fuzz_target(NAME plugin_cache_fuzz
  SOURCES ${fuzz_tests}/extplugins/fuzz/plugin_cache_fuzz.cpp
  LIBS kv_extplugins_manager
  SEEDS ${fuzz_data}/extplugins/cache
  CRASHES ${fuzz_data}/extplugins/fuzz-crashes/plugin_cache_fuzz)

# The pulldown plug-in's readers, each on the simulated host with the Tevrin bundle loaded:
# dv_cadence_fuzz: DV movies that the bytes describe (runs of frames, their pulldown packs, a
#   sound track), through the removal's eligibility step and sampled cadence check, and
#   rewritten in place when kept;
# sound_description_fuzz: sound sample descriptions through the exported accessors and
#   VZSoundDescV2, and as the sound of a 25 fps movie conformed to 24 fps in place.
foreach(name dv_cadence sound_description)
  kv_add_fuzz_target(NAME ${name}_fuzz
    SOURCES ${fuzz_tests}/pulldown/fuzz/${name}_fuzz.cpp
    LIBS pulldown_core kavanta_host kv_movies kv_files
    SEEDS ${fuzz_data}/pulldown-fuzz/${name}
    CRASHES ${fuzz_data}/pulldown-fuzz/fuzz-crashes/${name}_fuzz)
  add_dependencies(${name}_fuzz bundle_Tevrin)
endforeach()

# Telvira's events to the Telvira bundle: typed descriptors (nested lists, file URLs, counts,
# the log's XML) delivered to the bundle's handlers by the host's event manager.
kv_add_fuzz_target(NAME telvira_event_fuzz
  SOURCES ${fuzz_tests}/filmdb/fuzz/telvira_event_fuzz.cpp
  LIBS telvira_core kavanta_host
  SEEDS ${fuzz_data}/filmdb/events
  CRASHES ${fuzz_data}/filmdb/fuzz-crashes/telvira_event_fuzz)
add_dependencies(telvira_event_fuzz bundle_Telvira)
# The bundle finds the host's exported functions in the program's own image.
set_target_properties(telvira_event_fuzz PROPERTIES ENABLE_EXPORTS ON)

# Third-party Info.plist files as the object framework's scan reads and registers them, the
# registry cached and read back.
kv_add_fuzz_target(NAME info_plist_scan_fuzz
  SOURCES ${fuzz_tests}/extplugins/fuzz/info_plist_scan_fuzz.cpp
  LIBS kv_extplugins_manager
  SEEDS ${fuzz_data}/extplugins/info
  CRASHES ${fuzz_data}/extplugins/fuzz-crashes/info_plist_scan_fuzz)

# Preference-domain files, read whole and key by key, and written into.
kv_add_fuzz_target(NAME preference_domain_fuzz
  SOURCES ${fuzz_tests}/platform/bundles/fuzz/preference_domain_fuzz.cpp
  LIBS kv_bundles
  SEEDS ${fuzz_data}/bundles/domains
  CRASHES ${fuzz_data}/bundles/fuzz-crashes/preference_domain_fuzz)

# Code as it is checked before the dynamic loader maps it: whole, cut, zeroed and edited images.
kv_add_fuzz_target(NAME image_damage_fuzz
  SOURCES ${fuzz_tests}/platform/bundles/fuzz/image_damage_fuzz.cpp
  LIBS kv_bundles
  SEEDS ${fuzz_data}/bundles/images
  CRASHES ${fuzz_data}/bundles/fuzz-crashes/image_damage_fuzz)

# A bundle's crash record, read at start to pass the bundle over.
kv_add_fuzz_target(NAME passed_over_list_fuzz
  SOURCES ${fuzz_tests}/platform/kavanta/loader/fuzz/passed_over_list_fuzz.cpp
  LIBS kavanta_host
  SEEDS ${fuzz_data}/kavanta/passed-over
  CRASHES ${fuzz_data}/kavanta/fuzz-crashes/passed_over_list_fuzz)

# Telvira's list-dialog settings files, loaded and saved back.
kv_add_fuzz_target(NAME list_settings_fuzz
  SOURCES ${fuzz_tests}/filmdb/fuzz/list_settings_fuzz.cpp
  LIBS kv_bundles
  SEEDS ${fuzz_data}/filmdb/settings
  CRASHES ${fuzz_data}/filmdb/fuzz-crashes/list_settings_fuzz)
