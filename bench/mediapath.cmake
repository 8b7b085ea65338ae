# One call's media path: the audio manager's pumps over file devices, G.711 and the RTP
# jitter buffer.
target_link_libraries(vantro_bench PRIVATE SIPClientMedia SIPClientMediaCodec SIPClientMediaRTP vantro_platform_audio)
