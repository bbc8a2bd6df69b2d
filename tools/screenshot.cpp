// screenshot: PNGs of the door's ANSI screens as the sysop's local screen
// model holds them, drawn with a PC console font (PSF1 or PSF2, gzipped or
// not) in the 16 PC colours, 9 dots a character cell as on a VGA.
//
//   screenshot FONT OUTDIR PACKETDIR...
//
// Writes OUTDIR/main-menu.png, section-menu.png and article-viewer.png.
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/cp437.h"
#include "tools/screenshot_capture.h"

namespace {

// The PC text-mode palette (the brown of colour 6 included).
constexpr std::array<uint32_t, 16> kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
constexpr int kCellWidth = 9;

// Glyph rows are padded to whole bytes, and the highest bit is the leftmost dot.
struct Font {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<std::vector<uint8_t>> glyphs;
    std::map<char32_t, int> unicode;   // empty: glyphs are in CP437 order

    // Bit of glyph g at (x, y).
    bool Pixel(int g, int x, int y) const {
        // In a 12-dot font each row has two bytes, so x = 9 reads the second byte of row y, bit 6.
        const uint8_t byte = glyphs[g][y * bytesPerRow + x / 8];
        return (byte >> (7 - x % 8)) & 1;
    }
};

// A file that cannot be opened gives an empty vector, which LoadFont then rejects because it is
// too short for either header.
std::vector<uint8_t> ReadGzip(const std::string& path) {
    std::vector<uint8_t> data;
    gzFile file = gzopen(path.c_str(), "rb");   // reads plain files as they are too
    if (file == nullptr) return data;
    uint8_t chunk[16384];
    int n;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + n);
    gzclose(file);
    return data;
}

// The caller must make sure that four bytes exist at this offset. The top byte is cast before its
// shift so that a value of 0x80 or more does not overflow a signed int.
uint32_t Le32(const std::vector<uint8_t>& d, std::size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// One UTF-8 character from the PSF2 table; false at the end of the entry.
bool NextUtf8(const std::vector<uint8_t>& d, std::size_t& at, char32_t& out) {
    const uint8_t lead = d[at];
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask strips the length bits from the lead byte. For 0xE2 0x95 0x90, extra is 2 and the
    // mask 0x0F leaves 2; the loop then adds six bits at a time to reach U+2550.
    out = extra == 0 ? lead : lead & (0x3F >> extra);
    // False means the character would run past the end of the data; at is left where it was.
    if (at + extra >= d.size()) return false;
    for (int k = 1; k <= extra; ++k) out = out << 6 | (d[at + k] & 0x3F);
    at += extra + 1;
    return true;
}

bool LoadFont(const std::string& path, Font& font, std::string& error) {
    const std::vector<uint8_t> d = ReadGzip(path);
    std::size_t glyphCount = 0, glyphSize = 0, offset = 0;
    bool psf2 = false, hasTable = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        glyphCount = (d[2] & 0x01) ? 512 : 256;
        hasTable = (d[2] & 0x06) != 0;
        glyphSize = d[3];
        font.width = 8;
        font.height = d[3];
        offset = 4;
    } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572u) {
        psf2 = true;
        offset = Le32(d, 8);
        hasTable = (Le32(d, 12) & 1) != 0;
        glyphCount = Le32(d, 16);
        glyphSize = Le32(d, 20);
        font.height = static_cast<int>(Le32(d, 24));
        font.width = static_cast<int>(Le32(d, 28));
    } else {
        error = path + " is not a PSF console font";
        return false;
    }
    font.bytesPerRow = (font.width + 7) / 8;
    if (font.width < 1 || font.width > 32 || font.height < 1 || font.height > 64 ||
        glyphSize < static_cast<std::size_t>(font.bytesPerRow * font.height) ||
        offset + glyphCount * glyphSize > d.size()) {
        error = path + " is damaged";
        return false;
    }
    for (std::size_t g = 0; g < glyphCount; ++g) {
        auto first = d.begin() + static_cast<long>(offset + g * glyphSize);
        font.glyphs.emplace_back(first, first + static_cast<long>(glyphSize));
    }
    if (!hasTable) return true;
    std::size_t at = offset + glyphCount * glyphSize;
    for (std::size_t g = 0; g < glyphCount && at < d.size(); ++g) {
        if (psf2) {
            // Single characters, then 0xFE and sequences, then 0xFF.
            bool sequences = false;
            while (at < d.size() && d[at] != 0xFF) {
                if (d[at] == 0xFE) {
                    sequences = true;
                    ++at;
                    continue;
                }
                char32_t c;
                if (!NextUtf8(d, at, c)) {
                    at = d.size();
                    break;
                }
                if (!sequences) font.unicode.emplace(c, static_cast<int>(g));
            }
            ++at;
        } else {
            bool sequences = false;
            while (at + 1 < d.size()) {
                const char32_t c = d[at] | d[at + 1] << 8;
                at += 2;
                if (c == 0xFFFF) break;
                if (c == 0xFFFE) {
                    sequences = true;
                    continue;
                }
                if (!sequences) font.unicode.emplace(c, static_cast<int>(g));
            }
        }
    }
    return true;
}

// With a Unicode table, byte 0xCD is looked up as U+2550 and byte 0 as a space. A character the
// font lacks falls back to the question mark, then to glyph 0.
int GlyphFor(const Font& font, uint8_t cp437) {
    if (font.unicode.empty()) return cp437 < font.glyphs.size() ? cp437 : 0;
    auto found = font.unicode.find(cp437 == 0 ? U' ' : Cp437ToUnicode(cp437));
    if (found != font.unicode.end()) return found->second;
    found = font.unicode.find(U'?');
    return found != font.unicode.end() ? found->second : 0;
}

bool WritePng(const std::string& path, const Font& font, const kit::LocalScreen& screen) {
    const int width = kit::LocalScreen::kColumns * kCellWidth;
    const int height = kit::LocalScreen::kRows * font.height;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int row = 1; row <= kit::LocalScreen::kRows; ++row) {
        for (int column = 1; column <= kit::LocalScreen::kColumns; ++column) {
            const kit::Cell cell = screen.At(row, column);
            const int g = GlyphFor(font, cell.character);
            const uint32_t fg = kPalette[cell.attribute & 0x0F];
            const uint32_t bg = kPalette[(cell.attribute >> 4) & 0x07];
            // The VGA's ninth dot repeats the eighth for the line-drawing
            // characters, so boxes join up.
            const bool lineDrawing = cell.character >= 0xC0 && cell.character <= 0xDF;
            for (int y = 0; y < font.height; ++y) {
                for (int x = 0; x < kCellWidth; ++x) {
                    bool on = false;
                    if (x < 8 && x < font.width)
                        on = font.Pixel(g, x, y);
                    else if (x == 8 && lineDrawing)
                        on = font.Pixel(g, 7, y);
                    const uint32_t colour = on ? fg : bg;
                    uint8_t* p = &rgb[((static_cast<std::size_t>(row - 1) * font.height + y) * width +
                                       (column - 1) * kCellWidth + x) *
                                      3];
                    p[0] = colour >> 16;
                    p[1] = (colour >> 8) & 0xFF;
                    p[2] = colour & 0xFF;
                }
            }
        }
    }

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &rgb[static_cast<std::size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}   // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: screenshot FONT OUTDIR PACKETDIR...\n", stderr);
        return 2;
    }
    Font font;
    std::string error;
    if (!LoadFont(argv[1], font, error)) {
        std::fprintf(stderr, "screenshot: %s\n", error.c_str());
        return 1;
    }
    const std::string outDir = argv[2];
    const std::vector<std::string> dirs(argv + 3, argv + argc);

    struct Shot {
        const char* file;
        std::string_view keys;
    };
    constexpr Shot kShots[] = {
        {"main-menu.png", capture::kMainMenuKeys},
        {"section-menu.png", capture::kSectionMenuKeys},
        {"article-viewer.png", capture::kArticleKeys},
    };
    // Each picture gets its own capture with its own keys. The first failure ends the run with
    // status 1, and pictures already written stay in place.
    for (const Shot& shot : kShots) {
        const capture::ScreenCapture screen = capture::CaptureScreen(dirs, std::string(shot.keys));
        if (!screen.reached) {
            std::fprintf(stderr, "screenshot: the door ended before %s was drawn\n", shot.file);
            return 1;
        }
        const std::string path = outDir + "/" + shot.file;
        if (!WritePng(path, font, screen.screen)) {
            std::fprintf(stderr, "screenshot: could not write %s\n", path.c_str());
            return 1;
        }
        // Printed after the picture is written, so standard output lists the finished files.
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
