// icon.cpp - the program's 32x32, 16-colour icons as .ico files for the page and its favicon:
// one 4-bit device-independent bitmap with an all-opaque mask. The server calls in.
#include "platform/display/web/files.h"

#include "platform/resources.h"

#include <cstdint>
#include <cstring>
#include <cstring>

namespace platform::display::web {

namespace {

// The standard 16-colour palette, as blue, green, red.
constexpr std::uint8_t kPalette[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},   {128, 0, 0}, {128, 0, 128},
    {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},     {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255},
};

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

} // namespace

std::string iconFile(unsigned id) {
    const ModuleResources& res = platformModuleResources();
    const IconResource* icon = nullptr;
    for (std::size_t i = 0; i < res.iconCount; ++i)
        if (res.icons[i].id == id) icon = &res.icons[i];
    if (!icon) return {};

    constexpr std::uint32_t kHeader = 40, kColours = 16 * 4, kPixels = 32 * 16, kMask = 32 * 4;
    constexpr std::uint32_t kImage = kHeader + kColours + kPixels + kMask;
    std::string out;
    put16(out, 0), put16(out, 1), put16(out, 1); // reserved, type icon, one image
    out += static_cast<char>(32), out += static_cast<char>(32);
    out += static_cast<char>(16), out += '\0'; // colours, reserved
    put16(out, 1), put16(out, 4);              // planes, bits per pixel
    put32(out, kImage), put32(out, 6 + 16);    // size and offset of the image

    put32(out, kHeader), put32(out, 32), put32(out, 64); // the height counts the mask too
    put16(out, 1), put16(out, 4);
    for (int i = 0; i < 6; ++i)
        put32(out, 0); // no compression, sizes and colour counts left to the reader
    for (const auto& c : kPalette) {
        out += static_cast<char>(c[0]), out += static_cast<char>(c[1]);
        out += static_cast<char>(c[2]), out += '\0';
    }
    for (int row = 31; row >= 0; --row) { // bottom-up; a missing or short row is black
        const char* r = icon->rows[row];
        std::size_t len = r ? std::strlen(r) : 0;
        for (std::size_t x = 0; x < 32; x += 2) {
            int hi = x < len ? digit(r[x]) : 0, lo = x + 1 < len ? digit(r[x + 1]) : 0;
            out += static_cast<char>(hi << 4 | lo);
        }
    }
    out.append(kMask, '\0');
    return out;
}

} // namespace platform::display::web
