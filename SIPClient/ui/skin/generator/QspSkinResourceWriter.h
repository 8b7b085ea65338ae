#pragma once
// The skin generator's output: each bitmap and icon as a 24-bit BMP file, and a C++ source that
// compiles them into the program as "BITMAP" and "ICON" resources (QspSkinResourceTable.cpp).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/gui/gfx/GdiObjects.h"

namespace skingen {

using SkinBitmaps = std::map<uint32_t, std::unique_ptr<vplat::Bitmap>>;

// Writes into `folder`, leaving files whose content is unchanged alone. False when a file could
// not be written.
bool WriteSkinResources(const std::string& folder, const SkinBitmaps& bitmaps, const SkinBitmaps& icons);

}  // namespace skingen
