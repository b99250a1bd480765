// icon.cpp - the program's 32x32, 16-colour icons as .ico files for the page and its favicon:
// one 4-bit device-independent bitmap, and a mask that lets the desktop show through where the
// image's background (the colour of its corner, as far as it reaches from the border) is.
// The server calls in.
#include "platform/display/web/files.h"

#include "platform/resources.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

using Pixels = std::array<std::array<int, 32>, 32>; // [row][column], row 0 at the top

// The pixels of the corner's colour that the border reaches through that colour alone.
Pixels background(const Pixels& px) {
    Pixels out{};
    int colour = px[0][0];
    std::vector<std::pair<int, int>> todo;
    for (int i = 0; i < 32; ++i)
        todo.insert(todo.end(), {{0, i}, {31, i}, {i, 0}, {i, 31}});
    while (!todo.empty()) {
        auto [r, c] = todo.back();
        todo.pop_back();
        if (r < 0 || r > 31 || c < 0 || c > 31 || out[r][c] || px[r][c] != colour) continue;
        out[r][c] = 1;
        todo.insert(todo.end(), {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}});
    }
    return out;
}

} // namespace

std::string iconFile(unsigned id) {
    const ModuleResources& res = platform::moduleResources();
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
    Pixels px{};
    for (int row = 0; row < 32; ++row) { // a missing or short row is black
        const char* r = icon->rows[row];
        std::size_t len = r ? std::strlen(r) : 0;
        for (std::size_t x = 0; x < 32; ++x)
            px[row][x] = x < len ? digit(r[x]) : 0;
    }
    Pixels clear = background(px);
    for (int row = 31; row >= 0; --row) // bottom-up; what shows through is black in the image
        for (int x = 0; x < 32; x += 2) {
            int hi = clear[row][x] ? 0 : px[row][x];
            int lo = clear[row][x + 1] ? 0 : px[row][x + 1];
            out += static_cast<char>(hi << 4 | lo);
        }
    for (int row = 31; row >= 0; --row) // one bit a pixel, set where it shows through
        for (int x = 0; x < 32; x += 8) {
            int bits = 0;
            for (int b = 0; b < 8; ++b)
                bits |= clear[row][x + b] << (7 - b);
            out += static_cast<char>(bits);
        }
    return out;
}

} // namespace platform::display::web
