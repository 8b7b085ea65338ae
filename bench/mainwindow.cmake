# The phone's shown main window at rest beside twinkle under one Xvfb; finds the windows with Xlib.
if(TARGET vtest_peers AND TARGET vantro)
  find_package(X11 REQUIRED)
  target_link_libraries(vantro_bench PRIVATE X11::X11)
endif()
