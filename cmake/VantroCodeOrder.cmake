# Places the functions a headless phone runs (start, registration, a call, hang-up, quit) side
# by side at the front of the program's text. The kernel maps a program's code in 64 kB windows
# around each page it faults in, so a function run once anywhere keeps its window resident; with
# the run functions together, the code that is never run stays unmapped. The list is
# cmake/vantro-code-order.txt (mangled names, one a line), written by scripts/code-order.py from
# a profiled call. A name the code no longer has only costs locality, so a stale list is
# harmless; a new function not yet in the list lands after the listed ones.
#
# Only lld takes the list (--symbol-ordering-file); with another linker nothing changes. The
# sanitizer builds are left as they are: their resident size is not what the list is for.
option(VANTRO_CODE_ORDER "Order the program's code by the list of functions a call runs (lld only)" ON)
set(VANTRO_CODE_ORDER_FILE "${CMAKE_CURRENT_LIST_DIR}/vantro-code-order.txt")
set(_vantro_code_order OFF)
if(VANTRO_CODE_ORDER AND VANTRO_LINKER STREQUAL "lld" AND VANTRO_HAVE_LINKER_lld AND NOT VANTRO_SANITIZE
   AND NOT VANTRO_TSAN AND EXISTS "${VANTRO_CODE_ORDER_FILE}")
  set(_vantro_code_order ON)
  # A function to a section, so the linker can move each on its own.
  add_compile_options(-ffunction-sections)
endif()

# Links `target` with its code in the listed order, when the build orders code at all.
function(vantro_order_code target)
  if(NOT _vantro_code_order)
    return()
  endif()
  # Names missing from the program (stale, or in a shared library) are expected: no warning.
  target_link_options(${target} PRIVATE "-Wl,--symbol-ordering-file=${VANTRO_CODE_ORDER_FILE}"
                      "-Wl,--no-warn-symbol-ordering")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VANTRO_CODE_ORDER_FILE}")
endfunction()
