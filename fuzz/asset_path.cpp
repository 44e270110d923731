// Request paths from the page at quorvant://localhost, and stored asset bytes that are damaged.

#include "fuzz/check.hpp"
#include "src/assets/asset_table.hpp"
#include "src/assets/scheme.hpp"

#include <fuzzer/FuzzedDataProvider.h>

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string path = input.ConsumeRandomLengthString(4096);
    std::string decoded = assets::percentDecode(path);
    fuzz::require(net::validUtf8(decoded) == decoded, "a decoded path is text");
    assets::AssetResponse response = assets::answerRequest(assets::packagedAssets(), path);
    fuzz::require(response.status == 200 && !response.mediaType.empty(), "every path has an answer");

    // Stored bytes that do not decode to what the table says give nothing, never more.
    const std::size_t servedSize = input.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
    const auto stored = input.ConsumeRemainingBytes<unsigned char>();
    assets::Asset damaged{"/damaged", std::span<const unsigned char>(stored.data(), stored.size()), servedSize};
    if (auto served = assets::decompress(damaged)) fuzz::require(served->size() == servedSize, "decoded size");
    return 0;
}
