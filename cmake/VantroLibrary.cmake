# One static library per source folder; every .cpp of the folder (not its
# subfolders) belongs to it, so adding a unit needs no edit here.
function(vantro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
  endif()
endfunction()

# Test code is compiled for the build, not for speed: most of a test file's compile time is
# parsing GoogleTest and the standard library and optimising long test bodies, which on a
# two-core machine made the test build the larger part of `make test`. Test files therefore
# build without optimisation and with line tables only (the code under test keeps the build's
# flags), and every test program reuses one precompiled header of those common headers.
set(VANTRO_TEST_COMPILE_OPTIONS -O0 -g1)
function(vantro_test_compile_setup target)
  target_compile_options(${target} PRIVATE ${VANTRO_TEST_COMPILE_OPTIONS})
  if(NOT TARGET vantro_test_pch)
    # An executable, so the header is compiled with the position-independence flags of the
    # test programs that reuse it (a library's would differ and be refused).
    add_executable(vantro_test_pch ${PROJECT_SOURCE_DIR}/tests/support/TestPrecompiled.cpp)
    target_link_libraries(vantro_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(vantro_test_pch PRIVATE ${VANTRO_TEST_COMPILE_OPTIONS})
    target_precompile_headers(vantro_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <functional>
      <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM vantro_test_pch)
endfunction()

# ctest slots per core, for running calls that wait on the clock beside other tests (`make test
# TEST_SLOTS=2`, with ctest -j cores*slots). A test that keeps a core busy takes all the slots
# of a core, so busy tests never outnumber the cores; a test that mostly waits (a call between
# real peers on loopback) takes one, so several such calls share the cores with each other or
# with one busy test instead of each holding a core idle. 1 is plain ctest -j cores.
set(VANTRO_TEST_SLOTS 1 CACHE STRING "ctest slots a busy test takes (see vantro_test_waits)")

# One test program per source folder, mirroring it under tests/.
function(vantro_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  vantro_test_compile_setup(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 PROCESSORS ${VANTRO_TEST_SLOTS})
endfunction()

# Marks every test of a program made by vantro_test as waiting on the clock rather than the
# CPU. The test names are known only to ctest (discovered after the build), so the property is
# set by a script ctest reads after the discovered list.
function(vantro_test_waits target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_waits.cmake")
  file(WRITE "${_file}"
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES PROCESSORS 1)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, so a new concern folder
# (a codec, a protocol sub-folder) needs no edit in its parent.
function(vantro_add_subdirs dir)
  file(GLOB _children LIST_DIRECTORIES true ${dir}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# Links an independent peer library that tests and benchmarks check against (libgsm, bcg729),
# when it is installed: its header folder, the library, and the definition that tells the code
# it is there. Without it the target builds and its peer checks skip.
#   vantro_link_peer_library(target HEADER gsm.h [SUFFIX gsm] LIBRARY gsm DEFINE VANTRO_HAVE_LIBGSM)
function(vantro_link_peer_library target)
  cmake_parse_arguments(ARG "" "HEADER;SUFFIX;LIBRARY;DEFINE" "" ${ARGN})
  string(TOUPPER "${ARG_LIBRARY}" _name)
  find_path(${_name}_INCLUDE_DIR ${ARG_HEADER} PATH_SUFFIXES ${ARG_SUFFIX})
  find_library(${_name}_LIBRARY ${ARG_LIBRARY})
  if(${_name}_INCLUDE_DIR AND ${_name}_LIBRARY)
    target_include_directories(${target} PRIVATE ${${_name}_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${${_name}_LIBRARY})
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINE}=1)
  endif()
endfunction()
