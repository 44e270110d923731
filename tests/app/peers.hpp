#pragma once
// The controller's three peers on loopback, and the settings that point it at them.

#include "app/controller.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/stand_ins.hpp"

namespace quorvant::app::test {

struct Peers {
    ServiceStandIn service;
    RpcStandIn rpc;

    Peers() { rpc.answerOwnersFrom(service); }

    Settings settings() {
        Settings s;
        s.serviceBaseUrl = service.url();
        s.rpcUrl = rpc.url();
        s.priceApiBaseUrl = service.url();
        s.explorerBaseUrl = service.url() + "/explorer";
        return s;
    }
};

/// Creates a wallet through the flow and waits for it to be loaded.
inline void createWallet(Harness& h) {
    auto reply = h.act("createAccount");
    ASSERT_FALSE(reply.error);
    h.runUntil([&] { return !h.state().isBusy; }, "account creation");
    ASSERT_TRUE(h.state().wallet) << (h.state().toasts.empty() ? "" : h.state().toasts.back().message);
    h.runUntil([&] { return h.state().ownerCheck != "pending"; }, "the chain's word on the account");
}

/// Waits until no balance read is running.
inline void waitSynced(Harness& h) {
    h.runUntil([&] { return !h.state().isSyncing; }, "balance refresh");
}

}  // namespace quorvant::app::test
