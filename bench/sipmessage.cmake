# SIP message parse and write, beside sofia-sip and libosip2 (linked only here, each when found).
target_link_libraries(vantro_bench PRIVATE SIPClientSipMessage)
vantro_link_peer_library(vantro_bench HEADER sofia-sip/msg.h SUFFIX sofia-sip-1.12 LIBRARY sofia-sip-ua DEFINE VANTRO_HAVE_SOFIA)
vantro_link_peer_library(vantro_bench HEADER osipparser2/osip_parser.h LIBRARY osipparser2 DEFINE VANTRO_HAVE_OSIP)
