#include "src/assets/scheme.hpp"

#include "net/text.hpp"

#include <cstdint>

namespace quorvant::assets {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
    return net::validUtf8(bytes);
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
