# Links with lld when it is installed: the test programs carry large debug and sanitizer
# tables, and GNU ld spent minutes of a two-core CI run linking them. Without lld (or with
# VANTRO_LINKER set to something else) the compiler's default linker is used.
set(VANTRO_LINKER "lld" CACHE STRING "Linker passed to -fuse-ld= (empty for the compiler's default)")
if(VANTRO_LINKER)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=${VANTRO_LINKER}")
  check_cxx_source_compiles("int main() { return 0; }" VANTRO_HAVE_LINKER_${VANTRO_LINKER})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VANTRO_HAVE_LINKER_${VANTRO_LINKER})
    add_link_options("-fuse-ld=${VANTRO_LINKER}")
  else()
    message(STATUS "Linker ${VANTRO_LINKER} not usable: using the compiler's default linker")
  endif()
endif()
