#pragma once
/// Answers the page's requests at quorvant://localhost from the asset table: the path is
/// percent-decoded, missing paths fall back to ".html", "/index.html" and finally
/// "index.html", and every answer is status 200 with Content-Type,
/// Access-Control-Allow-Origin and the Content-Security-Policy built from scriptHashes.

#include "src/assets/asset_table.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvant::assets {

inline constexpr const char* SCHEME = "quorvant";
inline constexpr const char* APP_ORIGIN = "quorvant://localhost";

struct AssetResponse {
    int status = 200;
    std::string mediaType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// path: the path part of the request URI, still percent-encoded.
AssetResponse answerRequest(const AssetTable& table, std::string_view path);

/// Scripts only from the app origin (the table) and by their hashes; styles from the app; images
/// from the app and data:; nothing from any other origin: no fonts (the page takes Inter from
/// the system), no connections, objects or framing.
std::string contentSecurityPolicy(const AssetTable& table);

/// Percent-decoding; byte sequences that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view text);

/// The media type by content (PNG, JPEG, GIF, WebP), else by the extension of requestedPath
/// (html, js, css), else "text/html".
std::string mediaTypeFor(std::string_view body, std::string_view requestedPath);

}  // namespace quorvant::assets
