/*
 * Finds packaged assets by key and decodes their Brotli bytes. find takes one slot from the seeded
 * hash and confirms it by comparing the whole key, and decompress expands an entry in one call
 * into exactly servedSize bytes.
 */
#include "src/assets/asset_table.hpp"

#include "src/assets/key_hash.hpp"

#include <brotli/decode.h>

#include <memory>

namespace quorvant::assets {

const Asset* AssetTable::find(std::string_view key) const noexcept {
    if (slots.empty()) {
        return nullptr;
    }
    // The mask needs a power-of-two slot count: with 8 slots, a hash ending in binary 1101 selects
    // slot 5.
    const std::int32_t index = slots[assetKeyHash(key, seed) & (slots.size() - 1)];
    // A negative slot marks an empty one, and the key comparison turns away a different key that
    // lands on an occupied slot.
    if (index < 0 || static_cast<std::size_t>(index) >= assets.size() || assets[index].key != key) {
        return nullptr;
    }
    return &assets[index];
}

std::optional<std::string> decompress(const Asset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    // The output is capped at the recorded size: a damaged table cannot make us allocate more.
    std::string out(asset.servedSize, '\0');
    std::size_t availableIn = asset.stored.size();
    const std::uint8_t* nextIn = asset.stored.data();
    std::size_t availableOut = out.size();
    auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    // Success with output space left means fewer than servedSize bytes came out, and unread input
    // means trailing bytes; either refuses the entry.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || availableOut != 0 || availableIn != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace quorvant::assets
