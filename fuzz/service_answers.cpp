// The co-signing service's answers as any peer may send them, through every reader: the
// refusal text, registration, signatures, the TOTP confirmation, the setup answer and the lookup.

#include "fuzz/check.hpp"
#include "net/json.hpp"
#include "wallet/service_client.hpp"

#include <fuzzer/FuzzedDataProvider.h>

using namespace quorvant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    net::HttpResponse response;
    response.status = input.ConsumeIntegralInRange<long>(100, 599);
    response.body = input.ConsumeRemainingBytesAsString();

    wallet::WalletLookup lookup = wallet::readLookup(response);
    fuzz::require(lookup.answered || lookup.apiKey.empty(), "an unanswered lookup has no key");
    try {
        net::Json answer = wallet::readServiceAnswer(response, wallet::REGISTER_FAILED);
        wallet::RegisteredWallet registered = wallet::readRegistration(answer);
        (void)registered;
        (void)wallet::readSignature(answer);
        (void)wallet::readConfirmation(answer);
        // The setup answer is kept whole and written back out.
        (void)net::dumpCompact(answer);
    } catch (const wallet::ServiceError& e) {
        fuzz::requireText(e.what(), 64 + 4 * 301, "refusal text");
    } catch (const net::Json::parse_error& e) {
        fuzz::requireText(net::validUtf8(e.what()), 1 << 20, "parser text");
    }
    return 0;
}
