# G.729: our core beside bcg729 (an independent implementation, measured in the same run).
target_link_libraries(vantro_bench PRIVATE VantroG729 bcg729)
