/*
 * Turns a text into a PNG data URL of its QR symbol: libqrencode builds the module grid,
 * drawSymbol scales it into a 180-pixel 1-bit bitmap with a light margin, writePng encodes that
 * bitmap into an in-memory PNG through libpng's write callback, and libsodium base64-encodes the
 * bytes.
 */
#include "app/qr.hpp"

#include <png.h>
#include <qrencode.h>
#include <sodium.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvant::app {
namespace {

// Side of the square image in pixels; the symbol and its margin must fit inside it.
constexpr int IMAGE_SIZE = 180;
constexpr int MARGIN_MODULES = 2;

// Rows of a 1-bit palette image: bit set = dark.
struct Bitmap {
    int size = 0;
    std::size_t stride = 0;
    std::vector<unsigned char> bits;

    // Pixels pack most significant bit first, eight per byte, as libpng reads 1-bit rows; a set
    // bit selects palette entry 1.
    void setDark(int x, int y) { bits[static_cast<std::size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8); }
};

Bitmap drawSymbol(const QRcode& code) {
    int modules = code.width + 2 * MARGIN_MODULES;
    // For example, a 21-module symbol gives 25 modules with margin and 180 / 25 = 7 pixels each,
    // 175 pixels in all, so offset = 5 / 2 + 2 * 7 = 16 and the right border gets 17.
    int pixel = IMAGE_SIZE / modules;
    // A version-40 symbol of 177 modules needs 181 with margin, so pixel comes out 0.
    if (pixel < 1) throw std::runtime_error("QR code does not fit in 180 px");
    // The remainder that does not divide evenly goes to the light border, split around the code.
    int offset = (IMAGE_SIZE - modules * pixel) / 2 + MARGIN_MODULES * pixel;
    Bitmap image;
    image.size = IMAGE_SIZE;
    // 23 bytes per row; the four spare low bits of each row's last byte stay 0.
    image.stride = (IMAGE_SIZE + 7) / 8;
    image.bits.assign(image.stride * IMAGE_SIZE, 0);
    for (int my = 0; my < code.width; ++my) {
        for (int mx = 0; mx < code.width; ++mx) {
            if (!(code.data[my * code.width + mx] & 1)) continue;
            for (int y = 0; y < pixel; ++y)
                for (int x = 0; x < pixel; ++x) image.setDark(offset + mx * pixel + x, offset + my * pixel + y);
        }
    }
    return image;
}

void appendToBuffer(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp; this function keeps only trivially destructible locals
// across setjmp, and the buffers it writes into belong to the caller.
bool writePng(const Bitmap& image, std::vector<unsigned char>& out, std::vector<png_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToBuffer, flushNothing);
    png_set_IHDR(png, info, image.size, image.size, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Index 0 is light and index 1 dark, matching the bits setDark sets.
    png_color palette[2] = {{0xff, 0xff, 0xff}, {0x0b, 0x0e, 0x14}};
    png_set_PLTE(png, info, palette, 2);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string qrDataUrl(std::string_view text) {
    if (text.empty()) throw std::runtime_error("QR code: nothing to encode");
    std::string input(text);
    // The encoder reads a C string, which would end at an embedded NUL; a strlen shorter than size
    // reveals one.
    if (std::strlen(input.c_str()) != input.size()) throw std::runtime_error("QR code: text contains a NUL character");
    // Version 0 lets the library pick the smallest version that holds the text at level M.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                    QRcode_free);
    if (!code) throw std::runtime_error("QR code: the text cannot be encoded (" + std::string(std::strerror(errno)) + ")");
    Bitmap image = drawSymbol(*code);

    std::vector<png_bytep> rows(image.size);
    for (int y = 0; y < image.size; ++y) rows[y] = image.bits.data() + static_cast<std::size_t>(y) * image.stride;
    std::vector<unsigned char> png;
    if (!writePng(image, png, rows)) throw std::runtime_error("QR code: PNG encoding failed");

    std::string base64(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), png.data(), png.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating NUL; trimming at strlen drops it.
    base64.resize(std::strlen(base64.c_str()));
    return "data:image/png;base64," + base64;
}

}  // namespace quorvant::app
