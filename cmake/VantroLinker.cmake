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

# Packs the program's relative relocations (DT_RELR): the loader reads them at every start, and
# as RELA entries they are 300 kB of the program that stay resident for nothing. The loader
# (glibc 2.36 and later) takes DT_RELR only from a program that names its GLIBC_ABI_DT_RELR
# version; lld 14 does not add that name itself, so the program refers to it (main.cpp, under
# VANTRO_PACKED_RELOCATIONS). Checked by running a packed program: another linker or an older C
# library leaves the relocations as they are, and so do the sanitizer builds.
option(VANTRO_PACK_RELOCATIONS "Pack the program's relative relocations (lld, glibc 2.36+)" ON)
set(_vantro_pack_relocations OFF)
if(VANTRO_PACK_RELOCATIONS AND VANTRO_LINKER STREQUAL "lld" AND VANTRO_HAVE_LINKER_lld AND NOT VANTRO_SANITIZE
   AND NOT VANTRO_TSAN)
  include(CheckCXXSourceRuns)
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=lld" "-Wl,--pack-dyn-relocs=relr")
  check_cxx_source_runs([=[
    asm(R"(.section .data.rel.ro,"aw"; .p2align 3; .quad GLIBC_ABI_DT_RELR; .previous)");
    static int a, b;
    static int* const table[] = {&a, &b};
    int main() { return table[0] == &a && table[1] == &b ? 0 : 1; }
  ]=] VANTRO_HAVE_PACKED_RELOCATIONS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(_vantro_pack_relocations ${VANTRO_HAVE_PACKED_RELOCATIONS})
endif()

# Links `target` with its relative relocations packed, when the toolchain and C library can.
function(vantro_pack_relocations target)
  if(_vantro_pack_relocations)
    target_link_options(${target} PRIVATE "-Wl,--pack-dyn-relocs=relr")
    target_compile_definitions(${target} PRIVATE VANTRO_PACKED_RELOCATIONS)
  endif()
endfunction()
