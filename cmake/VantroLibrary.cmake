# Most of a library unit's compile time is the front end reading the standard headers that
# nearly every unit includes. One precompiled header of them, built once and reused by every
# library (they share their flags), takes that off each unit. Standard headers only, so a unit
# still has to include what it uses from the tree and the layer check sees it.
function(vantro_library_pch target)
  if(NOT TARGET vantro_library_pch)
    set(_src ${PROJECT_BINARY_DIR}/generated/vantro_library_pch.cpp)
    if(NOT EXISTS ${_src})
      file(WRITE ${_src} "// The precompiled standard headers of the libraries are built with this unit.\n")
    endif()
    add_library(vantro_library_pch STATIC ${_src})
    target_precompile_headers(vantro_library_pch PRIVATE
      <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
      <memory> <mutex> <set> <string> <string_view> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM vantro_library_pch)
endfunction()

# The link graph the layer check (cmake/LayerCheck.cmake) holds the includes against: the target
# built from each source folder and the targets it links. vantro_library() records its own; a
# folder built another way (a program, a shared library) names its target here.
function(vantro_layer_folder target folder)
  set_property(GLOBAL APPEND PROPERTY VANTRO_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY VANTRO_LAYER_FOLDER_${target} ${folder})
endfunction()

# Written once every folder is configured, to generated/layer-links.txt:
#   folder FOLDER/ TARGET      the target built from the folder's sources
#   links TARGET DEP...        the recorded targets it links (directly, aliases resolved)
function(vantro_write_layer_links)
  get_property(_targets GLOBAL PROPERTY VANTRO_LAYER_TARGETS)
  set(_text "# The source folders' targets and what they link; written by the configure step.\n")
  foreach(_t IN LISTS _targets)
    get_property(_folder GLOBAL PROPERTY VANTRO_LAYER_FOLDER_${_t})
    string(APPEND _text "folder ${_folder}/ ${_t}\n")
  endforeach()
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_deps ${_t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_deps ${_t} LINK_LIBRARIES)
    endif()
    set(_linked "")
    foreach(_d IN LISTS _deps)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _d "${_d}")
      if(TARGET "${_d}")
        get_target_property(_aliased "${_d}" ALIASED_TARGET)
        if(_aliased)
          set(_d ${_aliased})
        endif()
      endif()
      if("${_d}" IN_LIST _targets)
        list(APPEND _linked ${_d})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES _linked)
    string(REPLACE ";" " " _linked "${_linked}")
    string(APPEND _text "links ${_t} ${_linked}\n")
  endforeach()
  set(_file ${PROJECT_BINARY_DIR}/generated/layer-links.txt)
  if(EXISTS ${_file})
    file(READ ${_file} _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE ${_file} "${_text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantro_write_layer_links)

# Library files are compiled several to a unit too (a unity build), for the same reason as the
# test files below: most of a unit's compile time is reading the headers the files of a folder
# share. File-local names therefore stay unique within a source folder (scripts/unity-names.py).
set(VANTRO_LIBRARY_UNITY 8 CACHE STRING "library sources compiled together per unit (0: one unit per file)")

# One static library per source folder; every .cpp of the folder (not its
# subfolders) belongs to it, so adding a unit needs no edit here.
function(vantro_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS" ${ARGN})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vantro_layer_folder(${name} ${_folder})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    if(VANTRO_LIBRARY_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTRO_LIBRARY_UNITY})
      # GCC takes a class defined in an included .cpp for a header class and warns when it
      # holds a file-local type; in a unity unit that is every such class, and harmless.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS})
    vantro_library_pch(${name})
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
# In the sanitizer build the test code itself carries AddressSanitizer only: UBSan's checks
# belong on the code under test (compiled with both), and on test bodies they made the test
# build the slowest part of `make test`. Heap and stack errors in test code are still caught.
# Its line tables are left out too (a fifth of its compile time): a report names a test frame
# by its function, the code under test's frames keep their lines, and a failed expectation
# names its line itself.
if(VANTRO_SANITIZE)
  list(APPEND VANTRO_TEST_COMPILE_OPTIONS -fno-sanitize=undefined -g0)
endif()
# The sanitizers' options for every test of the sanitizer build, as a property of the test so
# that ctest run by hand (`ctest --test-dir build/asan -R NAME`) gives what `make test` gives:
# leaks reported, fontconfig's own leak suppressed (tests/lsan.supp), UBSan with its stack.
# The programs a test starts (the phone, the peers) inherit them.
set(VANTRO_TEST_ENVIRONMENT "")
if(VANTRO_SANITIZE)
  set(VANTRO_TEST_ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
      "UBSAN_OPTIONS=print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endif()

# Gives the tests gtest_discover_tests finds for `target` the sanitizer environment. Their names
# are known only to ctest, so a script ctest reads after the discovered list sets it.
function(vantro_test_environment target)
  if(NOT VANTRO_TEST_ENVIRONMENT OR NOT TARGET ${target})
    return()
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${_file}"
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${VANTRO_TEST_ENVIRONMENT}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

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

# Test files are compiled several to a unit (a unity build): most of a test file's compile time
# is reading the headers of the code it tests, the same for every file of a folder. File-local
# names therefore stay unique within a test folder. A folder whose files cannot share a unit
# opts out with vantro_test(... NO_UNITY ...), one file with SKIP_UNITY_BUILD_INCLUSION.
# A whole folder makes one unit: the twenty files of the largest took 42 % less compile time as
# one unit than as three of eight, at about 0.6 GB for the compiler.
set(VANTRO_TEST_UNITY 64 CACHE STRING "test sources compiled together per unit (0: one unit per file)")

# One test program per source folder, mirroring it under tests/.
function(vantro_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  if(VANTRO_TEST_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTRO_TEST_UNITY})
    # As for the libraries: a fixture in a file's anonymous namespace is not a header's type.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  vantro_test_compile_setup(${name})
  if(VANTRO_SANITIZE)
    # About eight tests a shard, counted from the test macros of the sources; decided once
    # the folder is read, after a vantro_test_waits that may follow.
    set(_tests 0)
    foreach(_src ${_srcs})
      file(STRINGS ${_src} _found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH _found _n)
      math(EXPR _tests "${_tests} + ${_n}")
    endforeach()
    math(EXPR _shards "(${_tests} + 7) / 8")
    if(_shards LESS 1)
      set(_shards 1)
    endif()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vantro_test_register ${name} ${_shards})")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 PROCESSORS ${VANTRO_TEST_SLOTS})
  endif()
endfunction()

# In the sanitizer build a test process costs about half a second of CPU before and after its
# test (relocating a large instrumented program, the sanitizers' start, the leak scan at exit),
# which over every test of the tree was the larger part of that build's test run. There a
# program's tests run in shards of about eight, each shard one process running its share of the
# tests in order (GoogleTest's own sharding); a failing test fails its shard with the test's
# name in the output. Programs whose tests wait on the clock keep one process per test, so
# their waits overlap.
function(vantro_test_register name shards)
  get_target_property(_waits ${name} VANTRO_TEST_WAITS)
  if(_waits)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 PROCESSORS ${VANTRO_TEST_SLOTS})
    vantro_test_environment(${name})
    return()
  endif()
  math(EXPR _last "${shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${name}/shard-${_i} COMMAND ${name})
    set_tests_properties(${name}/shard-${_i} PROPERTIES TIMEOUT 300 PROCESSORS ${VANTRO_TEST_SLOTS}
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_i};${VANTRO_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

# What a test that waits on the clock carries: one slot; the label `e2e` (the end-to-end subset,
# `ctest -L e2e`: calls between real peers); and a cost above the busy tests', so these, the
# longest, start first and the run ends on short busy tests that fill the last slots instead of
# on one long call. ctest orders by cost only until it has timed a test once in that build folder.
set(VANTRO_TEST_WAITS_PROPERTIES PROCESSORS 1 LABELS e2e COST 100)

# Marks every test of a program made by vantro_test as waiting on the clock rather than the
# CPU. The test names are known only to ctest (discovered after the build), so the property is
# set by a script ctest reads after the discovered list.
function(vantro_test_waits target)
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES VANTRO_TEST_WAITS ON)
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_waits.cmake")
  list(JOIN VANTRO_TEST_WAITS_PROPERTIES " " _properties)
  file(WRITE "${_file}"
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ${_properties})\nendif()\n")
  # After the folder is read: the sanitizer build adds the discovered list only then. A deferred
  # call reads its variables when it runs, in the folder's scope, so the name goes in as text.
  cmake_language(EVAL CODE
                 "cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES [[${_file}]])")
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
