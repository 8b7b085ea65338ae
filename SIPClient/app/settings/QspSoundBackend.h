#pragma once
// The sound backend the person chose: "alsa", "file", "null", or empty (ALSA when a card exists).
// The environment variable VANTRO_AUDIO_BACKEND wins over "settings:AudioBackend", so a headless
// run or a test picks its devices; the audio module and the windows that list devices read the
// same choice.
#include <string>

std::string QspGetSoundBackend();
