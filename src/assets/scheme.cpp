#include "src/assets/scheme.hpp"

#include <cstdint>

namespace quorvant::assets {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
void appendLossyUtf8(std::string& out, std::string_view bytes) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + taken]);
            const bool ok = taken == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++taken;
        }
        if (taken == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += REPLACEMENT;
        }
        i += taken;
    }
}

std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

bool startsWith(std::string_view body, std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    std::string out;
    out.reserve(bytes.size());
    appendLossyUtf8(out, bytes);
    return out;
}

std::string mediaTypeFor(std::string_view body, std::string_view requestedPath) {
    if (startsWith(body, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (startsWith(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (startsWith(body, "GIF87a") || startsWith(body, "GIF89a")) return "image/gif";
    if (startsWith(body, "RIFF") && body.size() >= 12 && body.substr(8, 4) == "WEBP") return "image/webp";
    const std::string_view extension = extensionOf(requestedPath);
    if (extension == "js") return "text/javascript";
    if (extension == "css") return "text/css";
    return "text/html";
}

std::string contentSecurityPolicy(const AssetTable& table) {
    // WebKitGTK matches hash sources against inline scripts only, so the packaged files are
    // admitted by origin: 'self' is quorvant://localhost, which serves nothing but the
    // read-only table. The hashes pin the table's scripts should an inline copy ever appear.
    std::string scripts = "script-src 'self'";
    for (const std::string_view hash : table.scriptHashes) {
        scripts += ' ';
        scripts += hash;
    }
    // The page shows private keys: a style sheet or font from elsewhere could restyle or read
    // them, so no other origin is named at all.
    return "default-src 'none'; " + scripts +
           "; style-src 'self'; font-src 'none'; img-src 'self' data:; connect-src 'none'; object-src 'none'; "
           "frame-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

AssetResponse answerRequest(const AssetTable& table, std::string_view path) {
    std::string requested = percentDecode(path);
    if (requested.empty()) {
        requested = "index.html";
    } else if (requested.front() == '/') {
        requested.erase(0, 1);
    }
    const Asset* asset = table.find("/" + requested);
    if (asset == nullptr) asset = table.find("/" + requested + ".html");
    if (asset == nullptr) asset = table.find("/" + requested + "/index.html");
    if (asset == nullptr) asset = table.find("/index.html");

    AssetResponse response;
    std::optional<std::string> body = asset != nullptr ? decompress(*asset) : std::nullopt;
    if (!body) {
        // Only a broken build gets here: the table always holds a decodable "/index.html".
        response.status = 500;
        response.mediaType = "text/plain";
        response.body = "The packaged interface is damaged.";
    } else {
        response.mediaType = mediaTypeFor(*body, requested);
        response.body = std::move(*body);
    }
    response.headers = {
        {"Content-Type", response.mediaType},
        {"Access-Control-Allow-Origin", APP_ORIGIN},
        {"Content-Security-Policy", contentSecurityPolicy(table)},
    };
    return response;
}

}  // namespace quorvant::assets
