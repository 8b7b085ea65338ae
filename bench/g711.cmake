# G.711 beside spandsp's coder (an independent implementation, linked only here).
target_link_libraries(vantro_bench PRIVATE LbG711)
vantro_link_peer_library(vantro_bench HEADER spandsp/g711.h LIBRARY spandsp DEFINE VANTRO_HAVE_SPANDSP)
