# Runs end-to-end tests from a folder whose path is at least 100 characters long, as they run
# from a clone in a deep folder: each phone's own folder is made beside the test program, so it
# is deep too, and a socket of the phone's under it would outgrow a socket address.
#   cmake -DPROGRAM=<test program> -DBASE=<a folder of this test's own> -DFILTER=<gtest filter>
#         -P RunFromADeepFolder.cmake
foreach(_required PROGRAM BASE FILTER)
  if(NOT ${_required})
    message(FATAL_ERROR "${_required} is not given")
  endif()
endforeach()
set(_deep "${BASE}")
string(LENGTH "${_deep}" _length)
while(_length LESS 100)
  string(APPEND _deep "/a-folder-of-a-deep-clone")
  string(LENGTH "${_deep}" _length)
endwhile()
file(REMOVE_RECURSE "${BASE}")
file(MAKE_DIRECTORY "${_deep}")
get_filename_component(_name "${PROGRAM}" NAME)
# A hard link: the program finds itself (/proc/self/exe) in the deep folder.
file(CREATE_LINK "${PROGRAM}" "${_deep}/${_name}" COPY_ON_ERROR)
message(STATUS "running ${FILTER} from ${_deep} (${_length} characters)")
execute_process(COMMAND "${_deep}/${_name}" "--gtest_filter=${FILTER}" RESULT_VARIABLE _result)
file(REMOVE_RECURSE "${BASE}")
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the tests failed when run from ${_deep}: ${_result}")
endif()
