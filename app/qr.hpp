#pragma once
/// QR images for the receive dialog and the authenticator pairing.

#include <string>
#include <string_view>

namespace quorvant::app {

/// Encodes text as a QR code (level M, 2-module quiet margin) drawn 180 px square,
/// #0b0e14 on #ffffff, every module the same whole number of pixels and the code centred,
/// and returns it as a PNG data URL. Throws std::runtime_error for an empty text or one
/// that does not fit.
std::string qrDataUrl(std::string_view text);

}  // namespace quorvant::app
