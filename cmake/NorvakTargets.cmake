# Helpers shared by the layer, test and benchmark folders.

# Under a sanitizer every test runs through tests/sanitizers/sanitized_run.py, which collects the
# reports of the test and of every process it starts (also one killed, or whose output the test
# keeps) and fails the test on a report of a fault. Empty without a sanitizer.
set(NORVAK_SANITIZED_RUN "")
if(NOT NORVAK_SANITIZE STREQUAL "")
  set(NORVAK_SANITIZED_RUN /usr/bin/python3
      ${PROJECT_SOURCE_DIR}/tests/sanitizers/sanitized_run.py ${NORVAK_SANITIZE} --)
endif()

# Every test binary runs inside a private network namespace with loopback only (and through the
# sanitizers' check above).
set(NORVAK_NETNS_RUN ${PROJECT_SOURCE_DIR}/scripts/netns-run ${NORVAK_SANITIZED_RUN})

# The environment of every test: UTC, and the sanitizers' settings for Fast DDS, which is not
# built with them (it deletes some objects through a base of another size, and its own
# locking is only partly visible to the thread sanitizer). A lock-order report shows where each
# mutex of the cycle was taken, the one held too, so that sanitized_run.py can tell a cycle
# among the library's own mutexes.
set(NORVAK_TEST_ENV "TZ=UTC")
if(NORVAK_SANITIZE STREQUAL "address")
  list(APPEND NORVAK_TEST_ENV
       "ASAN_OPTIONS=new_delete_type_mismatch=0:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/asan.supp")
elseif(NORVAK_SANITIZE STREQUAL "thread")
  list(APPEND NORVAK_TEST_ENV
       "TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
endif()

# norvak_add_library(<name> SOURCES ... [DEPS ...])
# A layer library; the project root is its public include path.
function(norvak_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# norvak_add_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds] [LABELS ...] [SHARDS n])
# One GoogleTest binary registered as one CTest test, run through the namespace runner. With
# SHARDS, as n CTest tests <name>_0 ... <name>_<n-1>, each running its share of the cases
# (GoogleTest's sharding), so that slow cases run side by side.
function(norvak_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(tests ${name})
  if(ARG_SHARDS)
    set(tests "")
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(i RANGE ${last})
      list(APPEND tests ${name}_${i})
    endforeach()
  endif()
  set(i 0)
  foreach(test IN LISTS tests)
    add_test(NAME ${test} COMMAND ${NORVAK_NETNS_RUN} $<TARGET_FILE:${name}>)
    set(env "${NORVAK_TEST_ENV}")
    if(ARG_SHARDS)
      list(APPEND env "GTEST_TOTAL_SHARDS=${ARG_SHARDS}" "GTEST_SHARD_INDEX=${i}")
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
    if(ARG_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# norvak_add_benchmark(<name> SOURCES ... [DEPS ...])
function(norvak_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/benchmarks)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt and, when
# NORVAK_ONLY names layers, whose name (the layer it tests) is among them. Subfolders named
# after no layer (e.g. tests/fuzz) follow their own options.
function(norvak_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      if(child IN_LIST NORVAK_LAYERS AND NOT norvak_layer_enabled_${child})
        continue()
      endif()
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
