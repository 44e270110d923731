// Timings of the wallet core's hot paths. bench/run prints them beside the same operations in
// viem (bench/js/bench.mjs), so the names here match the names there.
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvant;

// Fixed inputs shared by all three benchmarks, so every run and every iteration works on the same
// key, addresses and hash.
const char* KEY = "0x4646464646464646464646464646464646464646464646464646464646464646";
const char* SENDER = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const char* RECIPIENT = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const char* HASH = "0x5a8f2b37d3c4e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6";

void getUserOpHash(benchmark::State& state) {
    // The operation is built once outside the loop, so only the hashing is timed.
    wallet::UserOperation op = wallet::fillUserOpDefaults(
        {.sender = SENDER, .callData = wallet::encodeTransferCall("USDG", RECIPIENT, eth::BigInt(1234567))});
    // DoNotOptimize keeps the otherwise unused result from being dropped by the optimiser.
    for (auto _ : state) benchmark::DoNotOptimize(wallet::getUserOpHash(op));
}
BENCHMARK(getUserOpHash);

void signHash(benchmark::State& state) {
    auto signer = wallet::LocalShardSigner::fromPrivateKey(KEY);
    // Only signing is timed; the signer is made from the key once, before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(signer.signHashNow(HASH));
}
BENCHMARK(signHash);

void buildHashSignTransfer(benchmark::State& state) {
    auto signer = wallet::LocalShardSigner::fromPrivateKey(KEY);
    eth::BigInt amount(1234567);
    for (auto _ : state) {
        // Here the operation is rebuilt, hashed and signed on every iteration, timing the whole
        // transfer path end to end.
        wallet::UserOperation op = wallet::fillUserOpDefaults(
            {.sender = SENDER, .callData = wallet::encodeTransferCall("USDG", RECIPIENT, amount)});
        op.signature = signer.signHashNow(wallet::getUserOpHash(op));
        benchmark::DoNotOptimize(op);
    }
}
BENCHMARK(buildHashSignTransfer);

}  // namespace

BENCHMARK_MAIN();
