target_link_libraries(vantro_bench PRIVATE vpk LbCodec)
