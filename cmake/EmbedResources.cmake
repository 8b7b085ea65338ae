# Compiles resource files into the program as byte tables, found at run time by (type, id).
#
# resources/resources.txt lists one resource per line: "<type> <id> <file>", the file relative
# to the list; "#" starts a comment. A type and id listed again appends its file (after a line
# break) to the earlier ones: several INI files make one built-in text. The generated source defines g_QspResourceTable (declared in
# SIPClient/app/settings/QspResources.h).
#
# Configure time: vantro_embed_resources(<target> <list file>) adds the generated source.
# Build time: this file runs again in script mode (-P) to write the source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: LIST_FILE, OUTPUT given with -D.
  get_filename_component(_base "${LIST_FILE}" DIRECTORY)
  file(STRINGS "${LIST_FILE}" _lines)
  set(_out "// Generated from resources/resources.txt; do not edit.\n")
  string(APPEND _out "#include \"SIPClient/app/settings/QspResources.h\"\n\n")
  set(_keys "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*$" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^([^ \t]+)[ \t]+([0-9]+)[ \t]+(.+)$" _m "${_line}")
    if(NOT _m)
      message(FATAL_ERROR "${LIST_FILE}: bad resource line: ${_line}")
    endif()
    set(_type "${CMAKE_MATCH_1}")
    set(_id "${CMAKE_MATCH_2}")
    set(_file "${_base}/${CMAKE_MATCH_3}")
    file(READ "${_file}" _hex HEX)
    set(_key "${_type}_${_id}")
    list(FIND _keys "${_key}" _at)
    if(_at GREATER -1)
      string(APPEND _data_${_key} "0a${_hex}")
    else()
      list(APPEND _keys "${_key}")
      set(_type_${_key} "${_type}")
      set(_id_${_key} "${_id}")
      set(_data_${_key} "${_hex}")
    endif()
  endforeach()
  set(_entries "")
  set(_n 0)
  foreach(_key IN LISTS _keys)
    set(_type "${_type_${_key}}")
    set(_id "${_id_${_key}}")
    set(_hex "${_data_${_key}}")
    string(LENGTH "${_hex}" _hexlen)
    math(EXPR _size "${_hexlen} / 2")
    # Two hex digits per byte; 16 bytes a line keeps the source readable for diffs.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
    # A trailing 0 keeps zero-length files valid C++ (the size stays exact).
    string(APPEND _out "static const unsigned char s_res${_n}[] = {\n    ${_bytes}0};\n")
    string(APPEND _entries "    {\"${_type}\", ${_id}, s_res${_n}, ${_size}},\n")
    math(EXPR _n "${_n} + 1")
  endforeach()
  string(APPEND _out "\nconst QspResourceEntry g_QspResourceTable[] = {\n${_entries}    {nullptr, 0, nullptr, 0}};\n")
  # Write only on change so a rebuild does not recompile the table needlessly.
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" _old)
  else()
    set(_old "")
  endif()
  if(NOT _old STREQUAL _out)
    file(WRITE "${OUTPUT}" "${_out}")
  endif()
  return()
endif()

function(vantro_embed_resources target list_file)
  set(_script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set(_output "${PROJECT_BINARY_DIR}/generated/VantroResources.cpp")
  get_filename_component(_base "${list_file}" DIRECTORY)
  # The list itself is read at configure time only to know what the table depends on.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
  file(STRINGS "${list_file}" _lines)
  set(_deps "${list_file}" "${_script}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*$" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line MATCHES "^[^ \t]+[ \t]+[0-9]+[ \t]+(.+)$")
      list(APPEND _deps "${_base}/${CMAKE_MATCH_1}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${_output}"
    COMMAND ${CMAKE_COMMAND} -DLIST_FILE=${list_file} -DOUTPUT=${_output} -P ${_script}
    DEPENDS ${_deps}
    COMMENT "Embedding program resources"
    VERBATIM)
  target_sources(${target} PRIVATE "${_output}")
endfunction()
