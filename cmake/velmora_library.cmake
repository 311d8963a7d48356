# velmora_library(<name> DIR <folder> [DEPS <targets>...])
# A static library of every .cpp below <folder>; an interface library while the
# folder holds headers only. Its headers are included as "<folder name>/x.h"
# through an include directory of its own that holds only that folder (a link
# in the build tree), so a library sees the headers of itself and of the
# libraries it links, and no others: a layer that includes one above it does
# not compile.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  get_filename_component(folder "${ARG_DIR}" NAME)
  set(include_dir "${CMAKE_BINARY_DIR}/include/${name}")
  file(MAKE_DIRECTORY "${include_dir}")
  file(CREATE_LINK "${ARG_DIR}" "${include_dir}/${folder}" SYMBOLIC)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE velmora_warnings)
    target_include_directories(${name} PUBLIC "${include_dir}")
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    target_include_directories(${name} INTERFACE "${include_dir}")
  endif()
endfunction()

# Test labels, for choosing what to run (`ctest -L unit`):
#   unit   no peer process; seconds
#   peers  against real peers started by the tests: Mosquitto, the control-system
#          simulator, the error-report receiver
#   e2e    the real gateway binary (with its peers)
# A test source is a peers source when it includes one of the peer launchers of
# tests/support (or the shared simulator session) itself; otherwise it is a unit
# source.
set(VELMORA_PEER_MARKERS
    "mosquitto_broker.h" "opcua_sim.h" "sentry_receiver.h" "gateway_process.h" "sim_session.h"
    "mqtt_subscriber.h")

# velmora_test(<name> DIR <folder> [LABEL <peers|e2e>] [DEPS <targets>...])
# The unit sources below <folder> become the executable <name>, one CTest test
# "<name>.<Suite>.<Test>" per test case. The peers sources become <name>_peers, registered by
# velmora_add_suites: one CTest test per fixture suite, so its tests share the
# peers the fixture starts once, and one per plain TEST. LABEL
# names the label of the latter (peers unless given); with LABEL e2e every
# source counts as a peers source and the executable keeps the name <name>.
function(velmora_test name)
  cmake_parse_arguments(ARG "" "DIR;LABEL" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL peers)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  set(unit_sources)
  set(peer_sources)
  foreach(source ${sources})
    file(READ ${source} text)
    set(uses_peers FALSE)
    foreach(marker ${VELMORA_PEER_MARKERS})
      string(FIND "${text}" "${marker}" at)
      if(at GREATER -1)
        set(uses_peers TRUE)
      endif()
    endforeach()
    if(uses_peers OR ARG_LABEL STREQUAL "e2e")
      list(APPEND peer_sources ${source})
    else()
      list(APPEND unit_sources ${source})
    endif()
  endforeach()

  if(unit_sources)
    add_executable(${name} ${unit_sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main velmora_warnings)
    # One variable only: a list would be split among the properties. The
    # binary folder has a built-in default in the test support.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX ${name}.
      PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS unit)
  endif()
  if(peer_sources)
    set(exe ${name}_peers)
    if(ARG_LABEL STREQUAL "e2e")
      set(exe ${name})
    endif()
    add_executable(${exe} ${peer_sources})
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main velmora_warnings)
    velmora_add_suites(${exe} LABEL ${ARG_LABEL} SOURCES ${peer_sources})
  endif()
endfunction()

# velmora_add_suites(<executable> LABEL <label> SOURCES <files>...)
# Registers the GoogleTest tests written in the sources with CTest: a suite with
# a fixture (TEST_F, TEST_P, TYPED_TEST) as one test "<executable>.<Suite>", so
# its tests share what the fixture starts once; a plain TEST as a test of its
# own, "<executable>.<Suite>.<Name>", so independent tests run in parallel. A
# filter that selects no test fails, so a test the scan misnames cannot pass
# unseen.
function(velmora_add_suites exe)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES" ${ARGN})
  set(suites)
  set(single_tests)
  foreach(source ${ARG_SOURCES})
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z_0-9]+[ \t]*,")
    foreach(line ${lines})
      if(line MATCHES "^[ \t]*TEST\\([ \t]*([A-Za-z_0-9]+)[ \t]*,[ \t]*([A-Za-z_0-9]+)[ \t]*\\)")
        list(APPEND single_tests "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
      else()
        string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z_0-9]+).*$" "\\1" suite "${line}")
        list(APPEND suites ${suite})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(entries)
  foreach(suite ${suites})
    list(APPEND entries "${suite}|${suite}.*:*/${suite}.*:${suite}/*.*")
  endforeach()
  foreach(test ${single_tests})
    list(APPEND entries "${test}|${test}")
  endforeach()
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 title)
    list(GET parts 1 filter)
    add_test(NAME ${exe}.${title} COMMAND ${exe} --gtest_filter=${filter})
    set_tests_properties(${exe}.${title} PROPERTIES
      LABELS ${ARG_LABEL}
      ENVIRONMENT "VELMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMORA_BINARY_DIR=${CMAKE_BINARY_DIR}"
      FAIL_REGULAR_EXPRESSION "Running 0 tests"
      SKIP_REGULAR_EXPRESSION "end-to-end tests skipped:"
      # Peer tests take longest: started first, while unit tests fill the gaps.
      COST 1000)
  endforeach()
endfunction()
