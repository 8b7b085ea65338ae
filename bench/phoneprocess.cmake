# The phone program's resident memory in a call: the real `vantro` against kamailio, with the
# end-to-end tests' helpers (only when the tests are configured too).
if(TARGET vtest_peers AND TARGET vantro)
  target_link_libraries(vantro_bench PRIVATE vtest_peers)
  add_dependencies(vantro_bench vantro)
  target_compile_definitions(vantro_bench PRIVATE VANTRO_BINARY="$<TARGET_FILE:vantro>")
endif()
