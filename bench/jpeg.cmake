# The JPEG reader beside libjpeg-turbo (which also makes the test picture), linked only here.
target_link_libraries(vantro_bench PRIVATE SIPClientServicesHttp)
vantro_link_peer_library(vantro_bench HEADER jpeglib.h LIBRARY jpeg DEFINE VANTRO_HAVE_LIBJPEG)
