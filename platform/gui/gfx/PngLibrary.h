#pragma once
// libpng, loaded when a picture is first written or read rather than linked: a phone that never
// dumps a frame (headless) does not map it.
#include <png.h>

#include <string>

#define VPLAT_PNG_FUNCTIONS(F)        \
    F(png_image_begin_read_from_file) \
    F(png_image_finish_read) F(png_image_free) F(png_image_write_to_file) F(png_image_write_to_memory)

namespace vplat {

struct PngLibrary {
#define VPLAT_PNG_POINTER(name) decltype(&::name) name = nullptr;
    VPLAT_PNG_FUNCTIONS(VPLAT_PNG_POINTER)
#undef VPLAT_PNG_POINTER
};

// Loads the library on the first call (any thread); null when it or one of its functions is
// missing, with the reason in *error. Later calls give the same answer.
const PngLibrary* LoadPngLibrary(std::string* error = nullptr);

}  // namespace vplat
