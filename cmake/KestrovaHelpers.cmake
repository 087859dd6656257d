# Small helpers shared by every subsystem folder.

# kestrova_library(<name> SOURCES ... [DEPS ...])
# A static library for one subsystem folder. The repository root is the include
# root, so headers are included as "runtime/core/memory.h".
function(kestrova_library name)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${KL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(KL_DEPS)
    target_link_libraries(${name} PUBLIC ${KL_DEPS})
  endif()
endfunction()

# kestrova_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest program; its cases are registered with CTest individually.
# LOCK names a resource the program's tests hold one at a time (e.g. "xvfb"
# for tests that start their own X server: servers started side by side race
# for display numbers).
function(kestrova_test name)
  cmake_parse_arguments(KT "" "LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${KT_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The program a test starts goes straight to its game: a test of the
  # launcher itself clears PSX_NO_LAUNCHER for the run it starts.
  set(props ENVIRONMENT "KESTROVA_TEST_DATA=${PROJECT_BINARY_DIR}/testdata"
      ENVIRONMENT_MODIFICATION "PSX_NO_LAUNCHER=set:1")
  if(KT_LOCK)
    list(APPEND props RESOURCE_LOCK ${KT_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

find_package(Threads REQUIRED)
