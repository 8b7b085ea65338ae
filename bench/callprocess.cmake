# One call between two running programs through kamailio: our phone beside baresip (the peer
# softphone measured in the same run), CPU and resident memory read from /proc. Built with
# the end-to-end tests' helpers, so only when the tests are configured too.
if(TARGET vtest_peers AND TARGET vantro)
  target_link_libraries(vantro_bench PRIVATE vtest_peers)
  add_dependencies(vantro_bench vantro)
  target_compile_definitions(vantro_bench PRIVATE VANTRO_BINARY="$<TARGET_FILE:vantro>")
endif()
