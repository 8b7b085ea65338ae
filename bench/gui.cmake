# The skinned frame: bitmaps, masked icons, colour-keyed blits and text into a 300 x 500 surface.
target_link_libraries(vantro_bench PRIVATE vantro_gui_text vantro_gui_gfx)
