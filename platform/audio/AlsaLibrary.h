#pragma once
// ALSA, loaded when a sound card is first used rather than linked: a phone whose devices are WAV
// files or null (headless, tests, a machine without a card) does not map it.
#include <alsa/asoundlib.h>

#include <string>

// The functions the sound-card code uses.
// The name lists stay as written: the formatter would break a name from its F(.
// clang-format off
#define VPLAT_ALSA_FUNCTIONS(F) \
    F(snd_card_get_name) F(snd_card_next) F(snd_ctl_card_info) F(snd_ctl_card_info_free) \
    F(snd_ctl_card_info_get_name) F(snd_ctl_card_info_malloc) F(snd_ctl_close) F(snd_ctl_open) \
    F(snd_device_name_free_hint) F(snd_device_name_get_hint) F(snd_device_name_hint) F(snd_mixer_attach) \
    F(snd_mixer_close) F(snd_mixer_elem_get_callback_private) F(snd_mixer_elem_next) \
    F(snd_mixer_elem_set_callback) F(snd_mixer_elem_set_callback_private) F(snd_mixer_first_elem) \
    F(snd_mixer_handle_events) F(snd_mixer_load) F(snd_mixer_open) F(snd_mixer_poll_descriptors) \
    F(snd_mixer_poll_descriptors_count) F(snd_mixer_selem_get_capture_switch) \
    F(snd_mixer_selem_get_capture_volume) F(snd_mixer_selem_get_capture_volume_range) \
    F(snd_mixer_selem_get_enum_item) F(snd_mixer_selem_get_enum_item_name) F(snd_mixer_selem_get_enum_items) \
    F(snd_mixer_selem_get_index) F(snd_mixer_selem_get_name) F(snd_mixer_selem_get_playback_switch) \
    F(snd_mixer_selem_get_playback_volume) F(snd_mixer_selem_get_playback_volume_range) \
    F(snd_mixer_selem_has_capture_channel) F(snd_mixer_selem_has_capture_switch) \
    F(snd_mixer_selem_has_capture_volume) F(snd_mixer_selem_has_playback_channel) \
    F(snd_mixer_selem_has_playback_switch) F(snd_mixer_selem_has_playback_volume) F(snd_mixer_selem_is_active) \
    F(snd_mixer_selem_is_capture_mono) F(snd_mixer_selem_is_enum_capture) F(snd_mixer_selem_is_enumerated) \
    F(snd_mixer_selem_is_playback_mono) F(snd_mixer_selem_register) F(snd_mixer_selem_set_capture_switch) \
    F(snd_mixer_selem_set_capture_volume) F(snd_mixer_selem_set_enum_item) \
    F(snd_mixer_selem_set_playback_switch) F(snd_mixer_selem_set_playback_volume) F(snd_pcm_close) \
    F(snd_pcm_delay) F(snd_pcm_drop) F(snd_pcm_hw_params_any) F(snd_pcm_hw_params_free) \
    F(snd_pcm_hw_params_malloc) F(snd_pcm_hw_params_set_access) F(snd_pcm_hw_params_set_channels) \
    F(snd_pcm_hw_params_set_format) F(snd_pcm_hw_params_set_rate) F(snd_pcm_hw_params_set_rate_resample) \
    F(snd_pcm_info) F(snd_pcm_info_free) F(snd_pcm_info_get_card) F(snd_pcm_info_malloc) F(snd_pcm_open) \
    F(snd_pcm_prepare) F(snd_pcm_readi) F(snd_pcm_recover) F(snd_pcm_set_params) F(snd_pcm_start) \
    F(snd_pcm_writei)

namespace vplat::audio {

struct AlsaApi {
// clang-format on
#define VPLAT_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    VPLAT_ALSA_FUNCTIONS(VPLAT_ALSA_POINTER)
#undef VPLAT_ALSA_POINTER
};

// Loads the library on the first call (any thread); null when it or one of its functions is
// missing (said once on stderr). Later calls give the same answer.
const AlsaApi* LoadAlsa();
// The loaded table; only for code that runs once a card's device or mixer is open (LoadAlsa
// succeeded).
const AlsaApi& Alsa();

}  // namespace vplat::audio
