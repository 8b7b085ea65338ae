# GSM full-rate coder beside libgsm (an independent implementation, linked only here).
target_link_libraries(vantro_bench PRIVATE CodecGsm CodecAdpcm)
vantro_link_peer_library(vantro_bench HEADER gsm.h SUFFIX gsm LIBRARY gsm DEFINE VANTRO_HAVE_LIBGSM)
