#include "platform/gui/text/Font.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/gui/text/FontLibraries.h"

namespace vplat {

namespace {

// FreeType's library object is not thread-safe for face creation; fontconfig's default config is
// shared. Both are reached under this lock (rendering a glyph only happens on a cache miss).
std::mutex& TheLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

FT_Library Library() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (Ft().FT_Init_FreeType(&lib) != 0) lib = nullptr;
        Ft().FcInit();
        return lib;
    }();
    return library;
}

std::string Lower(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct FaceFile {
    std::string file;
    int index = 0;
    std::string family;
    bool bold = false;
    bool italic = false;
};

bool FileOf(FcPattern* match, FaceFile* out) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    if (Ft().FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return false;
    Ft().FcPatternGetInteger(match, FC_INDEX, 0, &index);
    Ft().FcPatternGetString(match, FC_FAMILY, 0, &family);
    Ft().FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    Ft().FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    out->file = reinterpret_cast<const char*>(file);
    out->index = index;
    out->family = family ? reinterpret_cast<const char*>(family) : "";
    out->bold = weight >= FC_WEIGHT_DEMIBOLD;
    out->italic = slant != FC_SLANT_ROMAN;
    return true;
}

FcPattern* Pattern(const std::string& family, bool bold, bool italic) {
    FcPattern* p = Ft().FcPatternCreate();
    if (!family.empty()) Ft().FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    Ft().FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    Ft().FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    Ft().FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    Ft().FcConfigSubstitute(nullptr, p, FcMatchPattern);
    Ft().FcDefaultSubstitute(p);
    return p;
}

// The best installed face for a family (fontconfig falls back to its default for the family's
// kind when the family is missing).
bool MatchFace(const std::string& family, bool bold, bool italic, FaceFile* out) {
    FcPattern* p = Pattern(family, bold, italic);
    FcResult result;
    FcPattern* match = Ft().FcFontMatch(nullptr, p, &result);
    Ft().FcPatternDestroy(p);
    if (!match) return false;
    const bool ok = FileOf(match, out);
    Ft().FcPatternDestroy(match);
    return ok;
}

// The nearest face to the family that has the character.
bool MatchFaceWithChar(const std::string& family, bool bold, bool italic, char32_t ch, FaceFile* out) {
    FcPattern* p = Pattern(family, bold, italic);
    FcResult result;
    FcFontSet* set = Ft().FcFontSort(nullptr, p, FcFalse, nullptr, &result);
    Ft().FcPatternDestroy(p);
    if (!set) return false;
    bool found = false;
    for (int i = 0; i < set->nfont && !found; ++i) {
        FcCharSet* cs = nullptr;
        if (Ft().FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch) continue;
        if (!Ft().FcCharSetHasChar(cs, static_cast<FcChar32>(ch))) continue;
        found = FileOf(set->fonts[i], out);  // the sorted patterns carry file, index and family
    }
    Ft().FcFontSetDestroy(set);
    return found;
}

// One read-only mapping per font file, kept for the process: FreeType maps a file anew for every
// face opened by path, and each mapping counts whole in the resident size (the skin's fonts and
// their sizes opened one 140 kB file eleven times). Caller holds the lock.
struct MappedFile {
    const FT_Byte* data = nullptr;
    FT_Long size = 0;
};
MappedFile MapFile(const std::string& path) {
    static auto* files = new std::unordered_map<std::string, MappedFile>;
    if (auto it = files->find(path); it != files->end()) return it->second;
    MappedFile mapped;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return mapped;
    struct stat st = {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) mapped = {static_cast<const FT_Byte*>(p), static_cast<FT_Long>(st.st_size)};
    }
    close(fd);
    if (mapped.data) files->emplace(path, mapped);  // a file that did not map is tried again
    return mapped;
}

// A face of the file, read from its shared mapping; by path when it does not map.
FT_Error NewFace(FT_Library lib, const FaceFile& file, FT_Face* face) {
    const MappedFile mapped = MapFile(file.file);
    if (!mapped.data) return Ft().FT_New_Face(lib, file.file.c_str(), file.index, face);
    return Ft().FT_New_Memory_Face(lib, mapped.data, mapped.size, file.index, face);
}

struct OpenFace {
    FT_Face face = nullptr;
    std::string family;
    bool synthBold = false;
    bool synthItalic = false;
};

bool OpenFaceOf(const FaceFile& file, bool bold, bool italic, double ppem, OpenFace* out) {
    FT_Library lib = Library();
    if (!lib) return false;
    FT_Face face = nullptr;
    if (NewFace(lib, file, &face) != 0) return false;
    if (Ft().FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64.0)), 72, 72) != 0) {
        Ft().FT_Done_Face(face);
        return false;
    }
    out->face = face;
    out->family = file.family;
    out->synthBold = bold && !file.bold && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
    out->synthItalic = italic && !file.italic && (face->style_flags & FT_STYLE_FLAG_ITALIC) == 0;
    return true;
}

}  // namespace

struct Font::Impl {
    // What was asked for, kept until the face is opened.
    int32_t height = 0;
    std::string face;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::once_flag opened;

    // What the opened face gives.
    std::string family;
    TEXTMETRIC metrics;
    int32_t underlinePos = 1;
    int32_t underlineThickness = 1;
    OpenFace primary;
    std::vector<OpenFace> fallbacks;
    std::unordered_map<char32_t, int> faceOf;  // -1 primary, else index into fallbacks
    std::unordered_map<char32_t, Glyph> glyphs;
    double ppem = 0;

    ~Impl() {
        // A font never measured or drawn with opened nothing (and started no font library).
        if (!primary.face && fallbacks.empty()) return;
        std::lock_guard<std::mutex> lock(TheLock());
        if (primary.face) Ft().FT_Done_Face(primary.face);
        for (OpenFace& f : fallbacks) Ft().FT_Done_Face(f.face);
    }

    void Open();

    // Which face draws the character; finds and opens a fallback on first need. Caller holds the lock.
    int FaceIndexFor(char32_t ch) {
        auto it = faceOf.find(ch);
        if (it != faceOf.end()) return it->second;
        int index = -1;
        if (primary.face && Ft().FT_Get_Char_Index(primary.face, ch) == 0) {
            for (size_t i = 0; i < fallbacks.size() && index < 0; ++i)
                if (Ft().FT_Get_Char_Index(fallbacks[i].face, ch) != 0) index = static_cast<int>(i);
            FaceFile file;
            if (index < 0 && MatchFaceWithChar(primary.family, bold, italic, ch, &file)) {
                OpenFace face;
                if (OpenFaceOf(file, bold, italic, ppem, &face)) {
                    if (Ft().FT_Get_Char_Index(face.face, ch) != 0) {
                        fallbacks.push_back(face);
                        index = static_cast<int>(fallbacks.size()) - 1;
                    } else {
                        Ft().FT_Done_Face(face.face);
                    }
                }
            }
        }
        faceOf.emplace(ch, index);
        return index;
    }

    Glyph Render(char32_t ch) {
        const int index = FaceIndexFor(ch);
        const OpenFace& f = index < 0 ? primary : fallbacks[static_cast<size_t>(index)];
        Glyph g;
        if (!f.face) return g;
        // A character no face has draws the primary face's missing-glyph box (glyph 0).
        const FT_UInt glyphIndex = Ft().FT_Get_Char_Index(f.face, ch);
        if (Ft().FT_Load_Glyph(f.face, glyphIndex, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0) return g;
        FT_GlyphSlot slot = f.face->glyph;
        if (f.synthItalic && slot->format == FT_GLYPH_FORMAT_OUTLINE) Ft().FT_GlyphSlot_Oblique(slot);
        if (f.synthBold && slot->format == FT_GLYPH_FORMAT_OUTLINE) Ft().FT_GlyphSlot_Embolden(slot);
        if (Ft().FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int32_t>(bm.width);
        g.height = static_cast<int32_t>(bm.rows);
        g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
        for (int32_t y = 0; y < g.height; ++y) {
            const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            for (int32_t x = 0; x < g.width; ++x) {
                uint8_t v;
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
                else v = row[x];
                g.coverage[static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)] = v;
            }
        }
        return g;
    }
};

Font::Font() : GdiObject(GdiKind::Font), m_impl(std::make_unique<Impl>()) {}
Font::~Font() = default;

Font::Impl& Font::Opened() const {
    std::call_once(m_impl->opened, [this] { m_impl->Open(); });
    return *m_impl;
}

const std::string& Font::FamilyUsed() const { return Opened().family; }
const TEXTMETRIC& Font::Metrics() const { return Opened().metrics; }
int32_t Font::UnderlinePosition() const { return Opened().underlinePos; }
int32_t Font::UnderlineThickness() const { return Opened().underlineThickness; }

const Glyph& Font::GlyphFor(char32_t ch) {
    Impl& impl = Opened();
    auto it = impl.glyphs.find(ch);
    if (it != impl.glyphs.end()) return it->second;
    std::lock_guard<std::mutex> lock(TheLock());
    return impl.glyphs.emplace(ch, impl.Render(ch)).first->second;
}

std::string Font::FamilyFor(char32_t ch) {
    Impl& impl = Opened();
    std::lock_guard<std::mutex> lock(TheLock());
    const int index = impl.FaceIndexFor(ch);
    return index < 0 ? impl.primary.family : impl.fallbacks[static_cast<size_t>(index)].family;
}

std::string SubstituteFace(const char* face) {
    // The Windows faces the program names, onto faces with the same metrics.
    static const struct {
        const char* windows;
        const char* here;
    } table[] = {
        {"arial", "Liberation Sans"},
        {"helvetica", "Liberation Sans"},
        {"ms shell dlg", "Liberation Sans"},
        {"ms shell dlg 2", "Liberation Sans"},
        {"ms sans serif", "Liberation Sans"},
        {"microsoft sans serif", "Liberation Sans"},
        {"tahoma", "Liberation Sans"},
        {"verdana", "DejaVu Sans"},
        {"courier new", "Liberation Mono"},
        {"courier", "Liberation Mono"},
        {"times new roman", "Liberation Serif"},
    };
    const std::string key = Lower(face);
    for (const auto& entry : table)
        if (key == entry.windows) return entry.here;
    return face ? face : "";
}

HFONT CreateFont(int32_t height, int32_t weight, bool italic, bool underline, const char* face) {
    auto* font = new Font();
    font->m_requested = face ? face : "";
    font->m_underlined = underline;
    Font::Impl& impl = *font->m_impl;
    impl.height = height;
    impl.face = font->m_requested;
    impl.bold = weight >= 600;
    impl.italic = italic;
    impl.underline = underline;
    return font;
}

void Font::Impl::Open() {
    const char* requested = face.c_str();
    const std::string wanted = SubstituteFace(!face.empty() ? requested : "MS Shell Dlg");
    // A mono face name that is missing falls back to fontconfig's monospace, others to sans.
    const bool mono =
        Lower(requested).find("courier") != std::string::npos || Lower(requested).find("mono") != std::string::npos;
    std::lock_guard<std::mutex> lock(TheLock());
    // Without the font libraries every font stays unopened: it measures and draws nothing.
    static const bool loaded = [] {
        std::string missing;
        if (LoadFontLibraries(&missing) != nullptr) return true;
        std::fprintf(stderr, "vantro: no text is drawn: %s\n", missing.c_str());
        return false;
    }();
    if (!loaded) return;
    FaceFile file;
    if (!MatchFace(wanted, bold, italic, &file) && !MatchFace(mono ? "monospace" : "sans-serif", bold, italic, &file))
        return;

    // Scale from the face's Windows metrics (OS/2 winAscent/winDescent), as GDI does, so a
    // positive height is the cell height and metric-compatible faces give Windows' extents.
    FT_Library lib = Library();
    if (!lib) return;
    FT_Face probe = nullptr;
    if (NewFace(lib, file, &probe) != 0) return;
    double ascUnits = probe->ascender;
    double descUnits = -probe->descender;
    double lineGap = 0;
    double avgWidth = 0;
    if (const auto* os2 = static_cast<const TT_OS2*>(Ft().FT_Get_Sfnt_Table(probe, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascUnits = os2->usWinAscent;
            descUnits = os2->usWinDescent;
        }
        avgWidth = os2->xAvgCharWidth;
    }
    if (const auto* hhea = static_cast<const TT_HoriHeader*>(Ft().FT_Get_Sfnt_Table(probe, FT_SFNT_HHEA))) {
        const double hheaCell = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
        lineGap = std::max(0.0, hheaCell - (ascUnits + descUnits));
    }
    const double upem = probe->units_per_EM > 0 ? probe->units_per_EM : 2048;
    const double maxAdvance = probe->max_advance_width;
    Ft().FT_Done_Face(probe);
    if (ascUnits + descUnits <= 0) return;

    const int32_t h = height == 0 ? 13 : height;
    ppem = h > 0 ? h * upem / (ascUnits + descUnits) : -h;
    if (!OpenFaceOf(file, bold, italic, ppem, &primary)) return;
    const double scale = ppem / upem;
    TEXTMETRIC& tm = metrics;
    tm.tmAscent = static_cast<int32_t>(std::lround(ascUnits * scale));
    tm.tmDescent = static_cast<int32_t>(std::lround(descUnits * scale));
    if (h > 0) tm.tmDescent = h - tm.tmAscent;
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - static_cast<int32_t>(std::lround(ppem)));
    tm.tmExternalLeading = static_cast<int32_t>(std::lround(lineGap * scale));
    tm.tmAveCharWidth = static_cast<int32_t>(std::lround(avgWidth * scale));
    tm.tmMaxCharWidth = static_cast<int32_t>(std::lround(maxAdvance * scale));
    tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    tm.tmItalic = italic ? 1 : 0;
    tm.tmUnderlined = underline ? 1 : 0;
    FT_Face f = primary.face;
    underlinePos = std::max(1, static_cast<int32_t>(std::lround(-f->underline_position * scale)));
    underlineThickness = std::max(1, static_cast<int32_t>(std::lround(f->underline_thickness * scale)));
    family = primary.family;
    if (tm.tmAveCharWidth <= 0) tm.tmAveCharWidth = std::max(1, static_cast<int32_t>(std::lround(ppem / 2)));
}

HFONT CurrentFont(HDC dc) {
    if (dc && dc->font && dc->font->Kind() == GdiKind::Font) return static_cast<Font*>(dc->font);
    // The dialog font Windows selects into a fresh dc; made once, never deleted.
    static Font* fallback = CreateFont(13, FW_NORMAL, false, false, "MS Shell Dlg");
    return fallback;
}

}  // namespace vplat
