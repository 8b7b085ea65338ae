/*
 * Reads the chosen sound backend name, letting the environment variable override the stored
 * setting.
 */
#include "SIPClient/app/settings/QspSoundBackend.h"

#include <cstdlib>

#include "SIPClient/app/settings/QspSettings.h"

std::string QspGetSoundBackend() {
    // A variable that is set but empty still wins and gives an empty name.
    if (const char* value = std::getenv("VANTRO_AUDIO_BACKEND")) return value;
    return QspGetSettingString("settings:AudioBackend", "").GetUTF8();
}
