// Amount texts as a person may type or paste them, and the decimal writers.

#include "chain/units.hpp"
#include "fuzz/check.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <stdexcept>

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int decimals = input.ConsumeBool() ? chain::ETH_DECIMALS : chain::USDG_DECIMALS;
    const int places = input.ConsumeIntegralInRange<int>(0, 20);
    double value = 0;
    const bool rawDouble = input.ConsumeBool();
    if (rawDouble && input.remaining_bytes() >= sizeof value) {
        auto raw = input.ConsumeBytes<std::uint8_t>(sizeof value);
        std::memcpy(&value, raw.data(), sizeof value);
    }
    // The send form refuses amounts over 80 characters before they are read; the reader itself
    // must stand anything pasted, so it gets far longer texts here.
    const std::string text = input.ConsumeRandomLengthString(4096);
    const std::string rest = input.ConsumeRemainingBytesAsString();

    try {
        eth::BigInt units = chain::toBaseUnits(text, decimals);
        // What is written back reads as the same amount.
        std::string written = chain::fromBaseUnits(units, decimals);
        fuzz::require(chain::toBaseUnits(written, decimals) == units, "amount text round trip");
    } catch (const std::invalid_argument& e) {
        fuzz::require(std::string_view(e.what()).starts_with("Value `"), "amount refusal text");
    }
    std::string fixed = chain::formatFixed(value, places);
    fuzz::require(fixed.find('e') == std::string::npos && fixed.find('E') == std::string::npos, "no exponent");
    if (std::isfinite(value)) {
        std::string shortest = chain::shortestDecimal(value);
        auto back = chain::readLeadingNumber(shortest);
        fuzz::require(back && *back == value, "shortest decimal reads back");
    }
    (void)chain::readLeadingNumber(rest);
    (void)chain::readLeadingInteger(rest);
    return 0;
}
