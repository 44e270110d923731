// A JSON-RPC answer as any server may send it: status, Retry-After and body, through the
// transport's reading and then the chain client's reading of a result.

#include "chain/chain_client.hpp"
#include "chain/chain_logs.hpp"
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
    // The same result read as logs and as a receipt.
    try {
        auto logs = chain::readLogs(*answer.result);
        fuzz::require(logs.size() <= chain::MAX_LOGS_PER_ANSWER, "log count cap");
        (void)chain::findOperationEvent(logs, "0x" + std::string(64, '1'), "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789");
        for (const auto& t : chain::findIncomingTransfers(logs, "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168",
                                                          "0x00000000000000000000000000000000000000aa")) {
            fuzz::require(t.from.size() == 42, "sender address");
        }
    } catch (const std::runtime_error& e) {
        fuzz::requireText(e.what(), 100 + 4 * 301, "log error");
    }
    try {
        (void)chain::readReceiptStatus(*answer.result);
    } catch (const std::runtime_error& e) {
        fuzz::requireText(e.what(), 100 + 4 * 301, "receipt error");
    }
    if (answer.result->is_string()) {
        if (auto bytes = eth::parseHex(answer.result->get<std::string>())) {
            (void)eth::decodeUint256(*bytes);
            (void)eth::decodeBool(*bytes);
        }
    }
    return 0;
}
