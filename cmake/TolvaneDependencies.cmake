# Every library comes from a Debian package named in scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)

if(TOLVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOLVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
