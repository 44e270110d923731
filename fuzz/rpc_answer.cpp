// A JSON-RPC answer as any server may send it: status, Retry-After and body, through the
// transport's reading and then the chain client's reading of a result.

#include "chain/chain_client.hpp"
#include "chain/rpc.hpp"
#include "eth/abi.hpp"
#include "eth/hex.hpp"
#include "fuzz/check.hpp"

#include <fuzzer/FuzzedDataProvider.h>

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    net::HttpResponse response;
    response.status = input.ConsumeIntegralInRange<long>(100, 599);
    if (input.ConsumeBool()) response.headers.emplace_back("Retry-After", input.ConsumeRandomLengthString(24));
    response.body = input.ConsumeRemainingBytesAsString();

    const std::string request = R"({"jsonrpc":"2.0","id":0,"method":"eth_call"})";
    chain::RpcAnswer answer = chain::readRpcAnswer(response, "http://127.0.0.1:8545/", request);
    fuzz::require(answer.result.has_value() != answer.error.has_value(), "exactly one of result and error");
    if (answer.error) {
        // The request and the URL are ours; the server's words are at most a short quote.
        fuzz::requireText(answer.error->what(), 200 + request.size() + 4 * 301, "RPC error text");
        fuzz::requireText(answer.error->details(), 4 * 301, "RPC error details");
        if (answer.retryAfterMs) fuzz::require(*answer.retryAfterMs >= 0 && *answer.retryAfterMs <= 30000, "Retry-After cap");
        return 0;
    }
    try {
        (void)chain::readQuantity(*answer.result, "eth_getBalance");
    } catch (const std::runtime_error& e) {
        fuzz::requireText(e.what(), 100 + 4 * 301, "quantity error");
    }
    if (answer.result->is_string()) {
        if (auto bytes = eth::parseHex(answer.result->get<std::string>())) {
            (void)eth::decodeUint256(*bytes);
            (void)eth::decodeBool(*bytes);
        }
    }
    return 0;
}
