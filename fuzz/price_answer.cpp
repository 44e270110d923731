// The price API's and the gas price's answers, and the fixed-decimal text they become.

#include "chain/chain_sync.hpp"
#include "chain/units.hpp"
#include "fuzz/check.hpp"

#include <cmath>

using namespace quorvant;

// Feeds the whole input to both readers as one answer body. A JSON parse error from either is an
// accepted refusal, but anything read must be a positive finite price, or a gas price whose
// two-place gwei text has no exponent.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        if (auto price = chain::readPriceAnswer(body)) {
            fuzz::require(*price > 0 && std::isfinite(*price), "a price is a positive number");
            (void)chain::shortestDecimal(*price);
            (void)chain::formatFixed(*price, 2);
        }
    } catch (const net::Json::parse_error&) {
    }
    try {
        if (auto wei = chain::readGasPriceAnswer(body)) {
            // Dividing by 1e9 turns wei into gwei; a huge answer such as 1e30 wei gives 1e21 gwei,
            // which formatFixed must still write out in plain digits.
            std::string gwei = chain::formatFixed(*wei / 1e9, 2);
            fuzz::require(gwei.find('e') == std::string::npos, "no exponent in a gas price");
        }
    } catch (const net::Json::parse_error&) {
    }
    return 0;
}
