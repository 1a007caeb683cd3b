# Provides GTest::gtest_main for the C++ unit tests.
#
# Natively the installed GoogleTest is used. A cross build cannot link the
# host's library, so it builds GoogleTest from source for the target:
# Debian's libgtest-dev ships that source in /usr/src/googletest, which is the
# default of KORVANE_GTEST_SOURCE when cross-compiling. Setting
# KORVANE_GTEST_SOURCE builds from that source in a native build too.
if(CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(korvane_gtest_source_default /usr/src/googletest)
else()
  set(korvane_gtest_source_default "")
endif()
set(KORVANE_GTEST_SOURCE "${korvane_gtest_source_default}" CACHE PATH
    "GoogleTest source tree to build the tests against (empty: the installed GoogleTest)")

if(KORVANE_GTEST_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its old cmake_minimum_required and GCC's false alarms in its sources
  # (-Wrestrict in gtest.cc) are not ours to fix: keep them out of the log.
  set(CMAKE_POLICY_VERSION_MINIMUM 3.18)
  add_subdirectory(${KORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  unset(CMAKE_POLICY_VERSION_MINIMUM)
  foreach(library gtest gtest_main)
    target_compile_options(${library} PRIVATE -w)
    # Its headers count as system headers, as an installed GoogleTest's do,
    # so our warning flags judge only our own code.
    set_target_properties(${library} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                          $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
