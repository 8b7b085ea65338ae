#pragma once
// PNG output of bitmaps: frames dumped by the display-free backend and pictures tests keep.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/gfx/GdiObjects.h"

namespace vplat {

// The bitmap as an 8-bit RGB PNG file; false (with the reason in *error) on failure.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);
// The same PNG in memory; empty on failure.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap);
// Reads an 8-bit RGB or RGBA PNG back into a new 32-bit bitmap (the caller deletes it): null on
// any failure. For comparing a frame with a kept picture.
HBITMAP ReadPng(const std::string& path);

}  // namespace vplat
