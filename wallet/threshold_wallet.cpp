/*
 * Creates, signs for, sends from and recovers a wallet whose operations need two signatures: shard
 * A held locally, shard B from the co-signing service, or shard C during recovery. Sending builds
 * a transfer user operation, hashes it with the entry point and chain id, and has A and B sign it
 * concurrently. It then joins the two signatures and submits the operation. Creation registers A's
 * and C's addresses with the service and checks the answer before building the wallet. The working
 * coroutines are free functions that take the wallet or service client by value, so each frame
 * owns what it awaits and the public methods return without being coroutines.
 */
#include "wallet/threshold_wallet.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>

#include <stdexcept>

namespace quorvant::wallet {

namespace {

// Takes the wallet by value because signUserOp returns this coroutine unstarted, so the caller's
// wallet need not outlive it.
asio::awaitable<std::string> signBoth(ThresholdWallet self, std::string hash) {
    using namespace asio::experimental::awaitable_operators;
    // Both operations are only created here; neither runs until the combined awaitable is awaited.
    auto local = self.shardA().signHash(hash);
    auto remote = self.shardB().signHash(hash, self.apiKey());
    // The && operator runs both operations concurrently and yields both results; if one fails, the
    // other is cancelled.
    auto both = std::move(local) && std::move(remote);
    std::string first;
    std::string second;
    try {
        std::tie(first, second) = co_await std::move(both);
    } catch (const asio::multiple_exceptions& e) {
        // Both failed (the second often only because it was cancelled): the first one's own
        // error is the one that counts.
        std::rethrow_exception(e.first_exception());
    }
    // Shard A's signature comes first in the combined text.
    co_return ThresholdWallet::combineSignatures(first, second);
}

asio::awaitable<net::Json> sendTransfer(ThresholdWallet self, net::HttpClient* http, TransferRequest request) {
    UserOperation op = self.buildTransferUserOp(request);
    // The hash covers the entry point and chain id, so a wallet built with other values signs a
    // different hash.
    std::string hash = getUserOpHash(op, self.entryPointAddress(), self.chainId());
    op.signature = co_await signBoth(self, hash);
    SubmitUserOpRequest submit{std::move(op), self.entryPointAddress(), self.apiUrl()};
    // Submits to the wallet's apiUrl through the HTTP client pointer copied into this frame.
    co_return co_await submitUserOp(*http, std::move(submit));
}

// The service client lives in these frames, not in the caller's.
asio::awaitable<net::Json> totpSetup(ServiceClient service, std::string wallet, std::string apiKey) {
    co_return co_await service.setupTotp(std::move(wallet), std::move(apiKey));
}

asio::awaitable<bool> totpConfirm(ServiceClient service, std::string wallet, std::string apiKey, std::string code) {
    co_return co_await service.confirmTotp(std::move(wallet), std::move(apiKey), std::move(code));
}

// "0x" and 40 hex digits of either case, not all zero.
bool isAccountAddress(std::string_view text) {
    // The prefix must be a lowercase "0x". "0x" followed by 40 zeros is refused because nonZero
    // stays false.
    if (text.size() != 42 || text.substr(0, 2) != "0x") return false;
    bool nonZero = false;
    for (char c : text.substr(2)) {
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// A service that answers for another chain would have every hash signed for that chain while
// the wallet says Robinhood Chain. It fails the creation before anything is stored. Whether the
// account is really this wallet's is asked of the chain, not of the service (the controller).
void checkRegistration(const RegisteredWallet& answer) {
    // An answer without a chain id skips this check, and a chain id of 0 is reported as "0 or
    // unreadable".
    if (answer.hasChainId && answer.chainId != CHAIN_ID) {
        std::string id = answer.chainId == 0 ? std::string("0 or unreadable") : std::to_string(answer.chainId);
        throw std::runtime_error("The service registered the wallet on chain " + id + ", not Robinhood Chain (" +
                                 std::to_string(CHAIN_ID) + ").");
    }
    if (!isAccountAddress(answer.address)) {
        throw std::runtime_error("The service answered an account address that is not valid.");
    }
    if (!isAccountAddress(answer.shardBAddress)) {
        throw std::runtime_error("The service answered a Shard B address that is not valid.");
    }
}

}  // namespace

// A zero chain id and an empty entry point fall back to CHAIN_ID and ENTRY_POINT_ADDRESS.
ThresholdWallet::ThresholdWallet(net::HttpClient& http, ThresholdWalletFields fields)
    : http_(&http),
      address_(std::move(fields.address)),
      shardA_(std::move(fields.shardA)),
      shardB_(std::move(fields.shardB)),
      shardCAddress_(std::move(fields.shardCAddress)),
      apiKey_(std::move(fields.apiKey)),
      chainId_(fields.chainId == 0 ? CHAIN_ID : fields.chainId),
      apiUrl_(resolveBaseUrl(fields.apiUrl)),
      entryPointAddress_(fields.entryPointAddress.empty() ? std::string(ENTRY_POINT_ADDRESS)
                                                          : std::move(fields.entryPointAddress)) {}

std::string ThresholdWallet::combineSignatures(std::string_view first, std::string_view second) {
    // Only a lowercase "0x" is removed, and only once. Only the lengths are checked; the digits
    // pass through as given.
    auto strip = [](std::string_view s) { return s.substr(0, 2) == "0x" ? s.substr(2) : s; };
    std::string_view a = strip(first);
    std::string_view b = strip(second);
    // 130 digits are 65 bytes: r, s and v. "0x0x" plus 130 digits still has 132 characters after
    // one strip and is refused.
    if (a.size() != 130 || b.size() != 130) {
        throw std::invalid_argument("Both signatures must be exactly 65 bytes (130 hex chars)");
    }
    std::string out = "0x";
    out.append(a);
    out.append(b);
    return out;
}

asio::awaitable<CreatedWallet> ThresholdWallet::create(net::HttpClient& http, CreateOptions options) {
    std::string baseUrl = resolveBaseUrl(options.apiUrl);
    // An existing shard A is copied and reused; otherwise a new "device" key is generated.
    LocalShardSigner shardA = options.existingShardA ? *options.existingShardA : LocalShardSigner::create("device");
    // A shard C key is generated even when existingShardCAddress takes its place in registration,
    // and it is returned with the wallet either way.
    LocalShardSigner shardC = LocalShardSigner::create("recovery");
    std::string shardCToRegister = options.existingShardCAddress.value_or(shardC.address());
    ServiceClient service(http, baseUrl);
    RegisteredWallet answer = co_await service.registerWallet(shardA.address(), shardCToRegister, options.cosignerHeaders);
    // Throws before the wallet is built, so nothing from a rejected answer is kept.
    checkRegistration(answer);

    RemoteCosignerSettings settings;
    settings.address = answer.shardBAddress;
    settings.walletAddress = answer.address;
    settings.apiUrl = baseUrl;
    settings.headers = options.cosignerHeaders;
    settings.customSigner = options.customSigner;
    RemoteCosigner shardB(http, std::move(settings));
    // The answer's chain id passes through the constructor, where 0 becomes CHAIN_ID, and the
    // empty entry point becomes ENTRY_POINT_ADDRESS.
    ThresholdWalletFields fields{answer.address, std::move(shardA), std::move(shardB), answer.shardCAddress,
                                 answer.apiKey, answer.chainId, baseUrl, ""};
    co_return CreatedWallet{ThresholdWallet(http, std::move(fields)), std::move(shardC)};
}

asio::awaitable<std::string> ThresholdWallet::signUserOp(std::string hash) const {
    // Not a coroutine: *this is copied into signBoth's frame and the hash is moved, so the
    // returned awaitable holds its own state.
    return signBoth(*this, std::move(hash));
}

UserOperation ThresholdWallet::buildTransferUserOp(const TransferRequest& request) const {
    PartialUserOperation partial;
    partial.sender = address_;
    partial.callData = encodeTransferCall(request.asset, request.to, request.amount);
    partial.nonce = request.nonce;
    partial.callGasLimit = request.callGasLimit;
    partial.verificationGasLimit = request.verificationGasLimit;
    partial.preVerificationGas = request.preVerificationGas;
    partial.maxFeePerGas = request.maxFeePerGas;
    partial.maxPriorityFeePerGas = request.maxPriorityFeePerGas;
    // Fields not set above are filled by fillUserOpDefaults.
    return fillUserOpDefaults(partial);
}

asio::awaitable<net::Json> ThresholdWallet::sendAsset(TransferRequest request) const {
    return sendTransfer(*this, http_, std::move(request));
}

asio::awaitable<net::Json> ThresholdWallet::setupTotpRecovery() const {
    // The ServiceClient and the strings are copied into totpSetup's frame, because a client local
    // to this function would be gone by the time the awaitable runs.
    return totpSetup(ServiceClient(*http_, apiUrl_), address_, apiKey_.str());
}

asio::awaitable<bool> ThresholdWallet::confirmTotpRecovery(std::string code) const {
    return totpConfirm(ServiceClient(*http_, apiUrl_), address_, apiKey_.str(), std::move(code));
}

asio::awaitable<net::Json> ThresholdWallet::recoverWallet(net::HttpClient& http, RecoveryRequest request) {
    std::string baseUrl = resolveBaseUrl(request.apiUrl);
    // Applies the same fallbacks as the constructor, because recovery runs without a
    // ThresholdWallet.
    std::uint64_t chainId = request.chainId == 0 ? CHAIN_ID : request.chainId;
    std::string entryPoint =
        request.entryPointAddress.empty() ? std::string(ENTRY_POINT_ADDRESS) : request.entryPointAddress;

    PartialUserOperation partial;
    partial.sender = request.walletAddress;
    partial.callData = encodeRotateShardACall(request.newShardAAddress);
    // Without a given nonce, 0 is used.
    partial.nonce = request.nonce.value_or(0);
    UserOperation op = fillUserOpDefaults(partial);
    std::string hash = getUserOpHash(op, entryPoint, chainId);

    // Shard C signs before anything leaves this device.
    std::string signatureC = co_await request.shardC.signHash(hash);
    ServiceClient service(http, baseUrl);
    // Shard B's co-signature is requested with the wallet address, the TOTP code and the same hash
    // that shard C signed.
    std::string signatureB = co_await service.recoverCosign(request.walletAddress, request.totpCode, hash);
    // C's signature goes first, in the slot that A fills when sending normally.
    op.signature = combineSignatures(signatureC, signatureB);
    co_return co_await service.submitUserOp(std::move(op), std::move(entryPoint));
}

}  // namespace quorvant::wallet
