/*
 * Checks qrDataUrl end to end: each data URL is base64-decoded, the PNG is read back to RGB with
 * libpng's simplified API, and the pixels are measured for size, colours, module size, centring
 * and uniform squares before zbarimg, run as a separate program, must read back the same text. A
 * second test expects failures for an empty text and an oversized one.
 */
#include "app/qr.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace quorvant::app {
namespace {

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // RGB
    // The two palette colours differ in their red byte, 0x0b against 0xff, so red alone tells dark
    // from light.
    bool dark(int x, int y) const { return pixels[(static_cast<std::size_t>(y) * width + x) * 3] == 0x0b; }
};

std::vector<unsigned char> pngBytes(const std::string& dataUrl) {
    const std::string prefix = "data:image/png;base64,";
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(dataUrl.rfind(prefix, 0), 0u);
    std::string b64 = dataUrl.substr(prefix.size());
    // Base64 never decodes to more bytes than its own length, so this buffer suffices; len then
    // gives the real size.
    std::vector<unsigned char> bytes(b64.size());
    std::size_t len = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(len);
    return bytes;
}

Rgb decode(const std::vector<unsigned char>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // Asking for RGB makes libpng expand the palette, so pixels compare by colour.
    image.format = PNG_FORMAT_RGB;
    Rgb out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
    return out;
}

// Decodes the image with zbar, an implementation independent of the encoder.
std::string zbarDecode(const std::vector<unsigned char>& png) {
    // The process id in the name keeps concurrent test runs from sharing one file.
    auto path = std::filesystem::temp_directory_path() / ("quorvant-qr-" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    // ZBARIMG comes from the build; --raw prints only the decoded data, and its trailing newline
    // is trimmed below.
    std::string command = std::string(ZBARIMG) + " --raw -q " + path.string() + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
        ::pclose(pipe);
    }
    std::filesystem::remove(path);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(QrDataUrl, DrawsAScannableCentredCodeWithEqualModules) {
    const std::vector<std::string> texts = {
        "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789",
        "otpauth://totp/Quorvant:0xabc?secret=JBFHX9CSUMMI2IFV&issuer=Quorvant",
    };
    for (const auto& text : texts) {
        auto png = pngBytes(qrDataUrl(text));
        Rgb img = decode(png);
        ASSERT_EQ(img.width, 180);
        ASSERT_EQ(img.height, 180);

        std::set<std::array<unsigned char, 3>> colours;
        for (std::size_t i = 0; i < img.pixels.size(); i += 3)
            colours.insert({img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
        EXPECT_EQ(colours, (std::set<std::array<unsigned char, 3>>{{0x0b, 0x0e, 0x14}, {0xff, 0xff, 0xff}}));

        // Bounding box of the dark modules.
        int minX = 180, maxX = -1, minY = 180, maxY = -1;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 180; ++x)
                if (img.dark(x, y)) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        // The finder pattern's top-left corner row starts with a 7-module dark run: its length / 7 is the module.
        int run = 0;
        while (img.dark(minX + run, minY)) ++run;
        // With 7-pixel modules the run is 49; a run that is no multiple of 7 means unequal
        // modules.
        ASSERT_EQ(run % 7, 0);
        int module = run / 7;
        int codeSize = maxX - minX + 1;
        ASSERT_EQ(codeSize % module, 0);
        int modules = codeSize / module;
        // modules counts the symbol without margin, so adding 4 restores both 2-module margins: a
        // 21-module symbol gives 180 / 25 = 7.
        EXPECT_EQ(module, 180 / (modules + 4)) << "largest whole module that fits with the 2-module margin";
        EXPECT_EQ(maxY - minY + 1, codeSize);
        // Centred: the two light borders differ by at most one pixel, and each holds the margin.
        EXPECT_LE(std::abs(minX - (179 - maxX)), 1);
        // With 16 pixels on the left and 17 on the right, as an odd remainder gives, the
        // difference is 1.
        EXPECT_LE(std::abs(minY - (179 - maxY)), 1);
        EXPECT_GE(minX, 2 * module);
        // Every module is a uniform square of one colour.
        for (int my = 0; my < modules; ++my)
            for (int mx = 0; mx < modules; ++mx) {
                // Each module's top-left pixel sets the colour its whole square must share.
                bool d = img.dark(minX + mx * module, minY + my * module);
                for (int y = 0; y < module; ++y)
                    for (int x = 0; x < module; ++x)
                        ASSERT_EQ(img.dark(minX + mx * module + x, minY + my * module + y), d);
            }

        EXPECT_EQ(zbarDecode(png), text);
    }
}

TEST(QrDataUrl, RefusesNothingToEncode) {
    EXPECT_THROW(qrDataUrl(""), std::runtime_error);
    // 5000 bytes exceed what the largest symbol holds at level M, so the encoder returns null.
    EXPECT_THROW(qrDataUrl(std::string(5000, 'x')), std::runtime_error);
}

}  // namespace
}  // namespace quorvant::app
