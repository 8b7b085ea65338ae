# GSM full-rate coder beside libgsm (an independent implementation, linked only here).
target_link_libraries(vantro_bench PRIVATE CodecGsm CodecAdpcm)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm)
find_library(GSM_LIBRARY gsm)
if(GSM_INCLUDE_DIR AND GSM_LIBRARY)
  target_include_directories(vantro_bench PRIVATE ${GSM_INCLUDE_DIR})
  target_link_libraries(vantro_bench PRIVATE ${GSM_LIBRARY})
  target_compile_definitions(vantro_bench PRIVATE VANTRO_HAVE_LIBGSM=1)
endif()
