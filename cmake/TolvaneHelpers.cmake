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

# tolvane_add_test(NAME [SOURCES ...] [DEPS ...] [TIMEOUT seconds])
# One GoogleTest executable per library, registered as one ctest entry: a
# process per test case would multiply the sanitizer start-up cost. Without
# SOURCES every .cpp of the folder is compiled.
function(tolvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolvane_test_support GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "OPENBLAS_NUM_THREADS=1;TOLVANE_TELEMETRY=0;TOLVANE_CLI_PATH=$<TARGET_FILE_DIR:tolvane-cli>/tolvane-cli;TOLVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# tolvane_add_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark program (not run by ctest).
function(tolvane_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
