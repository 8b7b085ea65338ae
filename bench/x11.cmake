# The X11 backend at rest: a shown window under a private Xvfb, its CPU cost over 30 s.
find_package(X11 REQUIRED)
target_link_libraries(vantro_bench PRIVATE vantro_gui_x11)
