#pragma once
/// What every journey stands on: its own devnet, the program started on a fresh data
/// directory and driven through its window by the texts a person reads, and the steps that
/// several journeys share (create a wallet, fund it, pair an authenticator).

#include "tests/host/webdriver.hpp"
#include "tests/e2e/devnet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvant::e2e {

using namespace std::chrono_literals;

/// A screen change after a click, on a loaded machine.
inline constexpr std::chrono::milliseconds SCREEN = 45s;

struct Notice {
    std::string type;  ///< "success", "error" or "info"
    std::string title;
    std::string message;
};

/// The program in its window.
class Program {
public:
    /// Starts it on dataDir (XDG_DATA_HOME), with extraEnv ("NAME=value"; "NAME=" removes a
    /// variable), and waits until the page has drawn.
    Program(const std::filesystem::path& dataDir, const std::filesystem::path& cacheDir,
            const std::vector<std::string>& extraEnv = {});
    /// Closes the window and waits until it has gone.
    ~Program();

    hosttest::WebDriver& browser() { return *browser_; }
    void close();

    /// Polls script (with args) until it returns something truthy; returns that value.
    json waitFor(const std::string& script, const json& args, std::chrono::milliseconds deadline,
                 const std::string& what);
    bool shows(const std::string& text);
    /// Waits for the send preview's simulation to end; returns the line under its heading.
    std::string waitForSimulation();
    void waitForText(const std::string& text, std::chrono::milliseconds deadline = SCREEN);
    void waitWithoutText(const std::string& text, std::chrono::milliseconds deadline = SCREEN);
    /// The one element matching xpath, waiting for it to exist and be shown.
    std::string element(const std::string& xpath, std::chrono::milliseconds deadline = SCREEN);
    /// Clicks the element matching xpath once it is shown and nothing lies over it.
    void click(const std::string& xpath);
    /// Clicks the enabled button whose visible text is text.
    void clickButton(const std::string& text);
    /// Clicks the control whose accessible label (aria-label) is label.
    void clickLabelled(const std::string& label);
    /// Types into the text field under the label whose text starts with label.
    void typeInField(const std::string& label, const std::string& text);
    /// The visible text of the element matching css selector, trimmed ("" when none).
    std::string textOf(const std::string& css);

    /// Every notice the window has shown since it started, oldest first, even those that
    /// have left by now.
    std::vector<Notice> notices();
    /// Waits for a notice titled title that was not yet seen by an earlier wait; returns it.
    Notice waitForNotice(const std::string& title, std::chrono::milliseconds deadline = SCREEN);
    /// The same for the first of several titles.
    Notice waitForAnyNotice(const std::vector<std::string>& titles, std::chrono::milliseconds deadline = SCREEN);

    /// The whole state the controller publishes to the page (the answer to "ready").
    json state();
    /// Saves a picture of the page as the web engine renders it now.
    void screenshot(const std::filesystem::path& path);
    std::string log() const { return browser_->log(); }

private:
    std::unique_ptr<hosttest::WebDriver> browser_;
    std::size_t noticesTaken_ = 0;
};

class Journey : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Devnet& devnet() { return *devnet_; }
    void stopDevnet() { devnet_.reset(); }
    /// Starts the program on a data directory of its own (a fresh one unless given).
    Program& start();
    Program& start(const std::filesystem::path& dataDir);
    /// On a fresh data directory, with extra environment for the program (see Program).
    Program& startWith(const std::vector<std::string>& extraEnv);
    Program& program() { return *program_; }
    /// Closes the program; its data directory stays for the next start.
    void closeProgram();
    const std::filesystem::path& dataDir() const { return dataDir_; }
    std::filesystem::path artifact(const std::string& name) const { return artifacts_ / name; }

    // Shared steps, each through the window.
    /// Creates a wallet from the welcome screen, dismisses the backup dialog; returns its
    /// address. With shardCKey, first reveals Shard C in the backup dialog and reads it there.
    std::string createWallet(std::string* shardCKey = nullptr);
    /// Reads the address in the Receive dialog, as a person copying it would.
    std::string receiveAddress();
    /// Funds the wallet from the faucet and presses Sync until the total shows.
    void fundAndSync(const std::string& wallet, const std::string& eth, const std::string& usdg);
    /// Pairs the authenticator through the 2FA Recovery view with the devnet's current code.
    void pairTwoFactor(const std::string& wallet);
    /// Sends from the open wallet view: form, preview, confirm; returns the notice.
    Notice send(const std::string& asset, const std::string& recipient, const std::string& amount);

    static constexpr double ETH_PRICE = 2812.34;

private:
    std::unique_ptr<Devnet> devnet_;
    std::unique_ptr<Program> program_;
    std::filesystem::path scratch_;
    std::filesystem::path artifacts_;
    std::filesystem::path dataDir_;
    int starts_ = 0;
};

/// A fresh, random, all-lower-case account address that holds nothing.
std::string freshAddress();
/// What `shortAddress` makes of an address: its first 6 and last 4 characters around "...".
std::string shortAddress(const std::string& address);
/// Decodes the QR code in a PNG data URL with zbarimg; returns its text.
std::string decodeQr(const std::string& dataUrl, const std::filesystem::path& pngPath);
std::string lower(std::string text);
/// An amount in base units with `places` of its `decimals` shown, rounded half up ("1.2346").
std::string amountText(const Amount& units, int decimals, int places);
/// A dollar figure as the window writes it: en-US grouping, two decimals ("4,468.51").
std::string usdText(double value);

}  // namespace quorvant::e2e
