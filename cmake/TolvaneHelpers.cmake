# tolvane_add_library(NAME [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder. Without SOURCES every .cpp of the folder is
# compiled. Headers are included as "folder/File.hpp" from the repository root.
function(tolvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# tolvane_add_test(NAME [SOURCES ...] [DEPS ...] [TIMEOUT seconds] [SHARDS n])
# One GoogleTest executable per library, registered as one ctest entry: a
# process per test case would multiply the sanitizer start-up cost. Without
# SOURCES every .cpp of the folder is compiled. SHARDS (default: the entry
# NAME=n of TOLVANE_TEST_SHARDS, see tests/CMakeLists.txt) splits a long
# program into n ctest entries NAME.shard1ofN ... that each run every n-th
# test case (GoogleTest's sharding), so that parallel ctest runs balance;
# together they run every case once. Sharded entries start first.
function(tolvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SHARDS)
    foreach(entry IN LISTS TOLVANE_TEST_SHARDS)
      if(entry MATCHES "^${name}=([0-9]+)$")
        set(ARG_SHARDS ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolvane_test_support GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  set(environment "OPENBLAS_NUM_THREADS=1;TOLVANE_TELEMETRY=0;TOLVANE_CLI_PATH=$<TARGET_FILE_DIR:tolvane-cli>/tolvane-cli;TOLVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(entry ${name}.shard${number}of${ARG_SHARDS})
    add_test(NAME ${entry} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${entry} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      COST 1000
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# tolvane_add_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark program (not run by ctest).
function(tolvane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
