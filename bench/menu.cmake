# The built-in menu definition parsed and built into the item tree.
target_link_libraries(vantro_bench PRIVATE SIPClientUiMenu)
