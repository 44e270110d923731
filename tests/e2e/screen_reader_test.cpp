// What a screen reader reads from the real program: its accessible tree over AT-SPI, read by
// a real assistive-technology client (pyatspi, tests/e2e/atspi_tree.py) on the session's
// accessibility bus, at the welcome screen, in the wallet view and in the send dialog.

#include "tests/e2e/journey.hpp"

#include <set>
#include <thread>

namespace quorvant::e2e {
namespace {

struct Node {
    std::string role, name;
};

class ScreenReader : public Journey {
protected:
    /// Every node of every application on the accessibility bus.
    std::vector<Node> readTree() {
        hosttest::ChildProcess reader({"/usr/bin/python3", QV_E2E_ATSPI_TREE, "60"});
        const auto status = reader.waitExit(90s);
        if (status != 0) throw std::runtime_error("the AT-SPI reader failed: " + reader.standardError());
        std::vector<Node> nodes;
        for (const auto& app : json::parse(reader.standardOutput())) {
            for (const auto& n : app.at("nodes")) nodes.push_back({n.at("role"), n.at("name")});
        }
        return nodes;
    }

    static bool isButton(const Node& n) { return n.role == "push button" || n.role == "toggle button"; }

    /// Reads the tree until every name is on a button of it (the engine builds its tree
    /// lazily, once a reader asks); returns the last tree read.
    std::vector<Node> waitForButtons(const std::set<std::string>& names) {
        const auto end = std::chrono::steady_clock::now() + SCREEN;
        for (;;) {
            auto nodes = readTree();
            std::set<std::string> missing = names;
            for (const auto& n : nodes) {
                if (isButton(n)) missing.erase(n.name);
            }
            if (missing.empty()) return nodes;
            if (std::chrono::steady_clock::now() > end) {
                std::string all;
                for (const auto& n : nodes) all += " [" + n.role + "] " + n.name + ";";
                std::string want;
                for (const auto& m : missing) want += " \"" + m + "\"";
                ADD_FAILURE() << "no button named" << want << " in the tree of " << nodes.size() << " nodes:" << all;
                return nodes;
            }
            std::this_thread::sleep_for(1s);
        }
    }

    static std::size_t unnamedButtons(const std::vector<Node>& nodes) {
        std::size_t count = 0;
        for (const auto& n : nodes) count += isButton(n) && n.name.empty();
        return count;
    }

    static bool has(const std::vector<Node>& nodes, const std::string& role, const std::string& name) {
        for (const auto& n : nodes) {
            if (n.role == role && n.name == name) return true;
        }
        return false;
    }
};

TEST_F(ScreenReader, NamesTheButtonsOfTheWelcomeScreenTheWalletAndTheSendDialog) {
    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.waitForText("Quorvant Self-Custody");
    auto welcome = waitForButtons({"Create New Wallet", "Already have a wallet? Recover with Shard C & 2FA",
                                   "What is a self-custody wallet?", "How is Quorvant different from regular wallets?"});
    EXPECT_EQ(unnamedButtons(welcome), 0u);

    createWallet();
    // Icon-only controls are read by their tooltip's words.
    auto wallet = waitForButtons({"Send", "Receive", "Sync", "Copy address", "Wallet", "Tokens", "Shard Health",
                                  "2FA Recovery", "Reset Wallet / Start Afresh", "View Backup Key", "Set Up 2FA"});
    EXPECT_EQ(unnamedButtons(wallet), 0u);

    p.clickButton("Send");
    p.waitForText("Recipient Address");
    auto send = waitForButtons({"Close", "USDG", "ETH", "Max", "Cancel", "Preview Transfer"});
    EXPECT_EQ(unnamedButtons(send), 0u);
    EXPECT_TRUE(has(send, "dialog", "Send"));
    EXPECT_TRUE(has(send, "entry", "Recipient Address"));
    EXPECT_TRUE(has(send, "entry", "Amount"));
    // The wallet beneath is inert: a reader no longer finds its controls.
    bool shellReadable = false;
    for (const auto& n : send) shellReadable = shellReadable || (isButton(n) && n.name == "Reset Wallet / Start Afresh");
    EXPECT_FALSE(shellReadable);
}

}  // namespace
}  // namespace quorvant::e2e
