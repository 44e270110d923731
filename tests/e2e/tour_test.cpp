// Every view and dialog of the real program, driven by its own controller against the devnet,
// at the window's own size (900 × 650) and below the 640 px break. Each stop checks what it
// came to see, and leaves a picture of it under artifacts/Tour.EveryViewAndDialog/.

#include "tests/e2e/journey.hpp"

#include <regex>

namespace quorvant::e2e {
namespace {

const std::string TITLE = "QUORVANT - Robinhood Chain";

class Tour : public Journey {
protected:
    /// The page now, numbered in the order of the tour.
    void shot(const std::string& name) { program().screenshot(numbered(name)); }

    /// The whole window as the screen shows it: the only picture that holds the engine's own
    /// yes/no prompt.
    void windowShot(const std::string& name) {
        hosttest::X11Session x;
        const auto window = x.findWindow(TITLE);
        ASSERT_TRUE(window) << "no window titled " << TITLE;
        x.capture(*window).savePng(numbered(name));
    }

    /// Resizes the window and waits until the page is laid out at the new width.
    void resize(int width, int height) {
        program().browser().setWindowSize(width, height);
        program().waitFor("return window.innerWidth === arguments[0];", json::array({width}), SCREEN,
                          "a page " + std::to_string(width) + " px wide");
    }

    std::string style(const std::string& css, const std::string& property) {
        const json value = program().browser().execute(
            "const el = document.querySelector(arguments[0]);"
            "return el ? getComputedStyle(el).getPropertyValue(arguments[1]) : null;",
            json::array({css, property}));
        return value.is_string() ? value.get<std::string>() : "(no " + css + ")";
    }

    /// Closes every notice on screen, as a person clearing the view would.
    void dismissNotices() {
        program().browser().execute("document.querySelectorAll('.toast-close').forEach((b) => b.click());");
        program().waitFor("return document.querySelectorAll('.toast').length === 0;", json::array(), SCREEN,
                          "the notices to go");
    }

    /// Holds a peer still for a scope, so that a busy state stays on screen long enough to be seen.
    class Paused {
    public:
        Paused(Devnet& devnet, Devnet::Peer peer) : devnet_(devnet), peer_(peer) { devnet_.pause(peer_); }
        ~Paused() { devnet_.resume(peer_); }

    private:
        Devnet& devnet_;
        Devnet::Peer peer_;
    };

    bool disabled(const std::string& buttonText) {
        return program().browser().execute(
                   "return [...document.querySelectorAll('button')].some((b) => b.innerText.trim() === arguments[0]"
                   " && b.disabled);",
                   json::array({buttonText})) == true;
    }

private:
    std::filesystem::path numbered(const std::string& name) {
        const std::string number = std::to_string(++shots_);
        return artifact((number.size() < 2 ? "0" : "") + number + "-" + name + ".png");
    }

    int shots_ = 0;
};

TEST_F(Tour, EveryViewAndDialog) {
    Program& p = start();
    // The splash lasts 1.5 s from start and the page draws late on a loaded machine, so it is
    // caught straight off the screen, and kept only when it was there before and after.
    if (!p.browser().findAll("//*[contains(@class, 'splash')]").empty()) {
        windowShot("splash");
        if (p.browser().findAll("//*[contains(@class, 'splash')]").empty()) {
            std::filesystem::remove(artifact("01-splash.png"));
        }
    }
    EXPECT_EQ(p.browser().execute("return [window.innerWidth, window.innerHeight];"), json::array({900, 650}));

    // ---- Welcome -----------------------------------------------------------------------
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.waitForText("Quorvant Self-Custody");
    shot("welcome");
    p.clickButton("How is Quorvant different from regular wallets?");
    p.waitForText("Regular wallets rely on a single, vulnerable 12-word seed phrase");
    shot("welcome-second-question-open");
    p.clickButton("How is Quorvant different from regular wallets?");
    p.waitWithoutText("Regular wallets rely on a single, vulnerable 12-word seed phrase");

    // ---- Create and back up ------------------------------------------------------------
    {
        // While the service has not answered: the button busy, the recovery link still usable.
        Paused service(devnet(), Devnet::Peer::Service);
        p.clickButton("Create New Wallet");
        p.waitForText("Generating 2-of-3 Keystore...");
        EXPECT_TRUE(disabled("Generating 2-of-3 Keystore..."));
        shot("welcome-creating");
    }
    EXPECT_EQ(p.waitForNotice("Account Initialized").message, "Your 2-of-3 threshold account is ready.");
    p.waitForText("Emergency Backup & 2FA");
    shot("backup-dialog");
    const std::string keyField = p.element("//input[@aria-label='Shard C (Offline Backup Key)']");
    const std::string shardC = p.browser().property(keyField, "value");
    ASSERT_TRUE(std::regex_match(shardC, std::regex("^0x[0-9a-f]{64}$")));
    p.clickLabelled("Show key");
    p.clickButton("What is this for?");
    p.waitForText("Without 2FA authorization, Shard C alone cannot move any funds.");
    EXPECT_EQ(p.browser().property(keyField, "type"), "text");
    shot("backup-dialog-revealed-with-help");
    p.clickButton("Dismiss");
    p.waitWithoutText("Emergency Backup & 2FA");
    dismissNotices();

    // ---- Wallet view, new account --------------------------------------------------------
    p.waitForText("No transactions recorded yet.");
    const std::string wallet = receiveAddress();
    EXPECT_EQ(p.textOf(".total-amount"), "$0.00");
    shot("wallet-new-account");

    // Below the break the banner and the balance row stack and the total shrinks.
    resize(600, 650);
    EXPECT_EQ(style(".banner", "flex-direction"), "column");
    EXPECT_EQ(style(".balance-row", "flex-direction"), "column");
    EXPECT_EQ(style(".total-amount", "font-size"), "36px");
    shot("wallet-new-account-narrow");
    resize(900, 650);
    EXPECT_EQ(style(".banner", "flex-direction"), "row");
    EXPECT_EQ(style(".total-amount", "font-size"), "48px");

    // ---- Funds, send, history -------------------------------------------------------------
    devnet().faucet(wallet, "1.5", "250");
    {
        // A balance read under way: Sync disabled, its icon spinning.
        Paused chain(devnet(), Devnet::Peer::Chain);
        p.clickButton("Sync");
        p.waitFor("return !!document.querySelector('button.sync-btn:disabled');", json::array(), SCREEN,
                  "Sync to be disabled");
        shot("wallet-syncing");
    }
    p.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText === arguments[0];",
              json::array({"$" + usdText(250 + 1.5 * ETH_PRICE)}), SCREEN, "the funded total");
    shot("wallet-funded");
    const std::string recipient = freshAddress();
    p.clickButton("Send");
    p.waitForText("Recipient Address");
    p.clickButton("ETH");
    p.typeInField("Recipient Address", recipient);
    p.typeInField("Amount", "0.25");
    p.waitForText("Available: 1.5000 ETH");
    shot("send-form");
    {
        // The simulation waits for the chain: default fee lines, Confirm & Send disabled.
        Paused chain(devnet(), Devnet::Peer::Chain);
        p.clickButton("Preview Transfer");
        p.waitForText("Simulating transaction on Robinhood Chain...");
        EXPECT_EQ(p.textOf(".fee-eth"), "approx. 0.000021 ETH");
        EXPECT_EQ(p.textOf(".fee-usd"), "($<0.01 USD)");
        EXPECT_TRUE(disabled("Confirm & Send"));
        shot("send-preview-simulating");
    }
    EXPECT_EQ(p.waitForSimulation(), "Simulation passed. Contract call verified with zero reverts.");
    EXPECT_EQ(p.textOf(".summary-usd"), "approx. $" + usdText(0.25 * ETH_PRICE) + " USD");
    shot("send-preview");
    {
        // Co-signing waits for the service: Back and the button disabled, the close button not.
        Paused service(devnet(), Devnet::Peer::Service);
        p.clickButton("Confirm & Send");
        p.waitForText("Signing & Sending...");
        EXPECT_TRUE(disabled("Back"));
        EXPECT_TRUE(disabled("Signing & Sending..."));
        EXPECT_FALSE(p.browser().findAll("//button[@aria-label='Close' and not(@disabled)]").empty());
        shot("send-preview-signing");
    }
    const Notice sent = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    p.waitWithoutText("Preview Transfer");
    p.element("//div[contains(@class, 'tx-row')]");
    shot("wallet-after-send-with-notice");

    // A refused entry: an error notice over the form, which keeps what was typed.
    p.clickButton("Send");
    p.typeInField("Recipient Address", "0x1234");
    p.typeInField("Amount", "1");
    p.clickButton("Preview Transfer");
    const Notice refused = p.waitForNotice("Invalid Address");
    EXPECT_EQ(refused.type, "error");
    EXPECT_TRUE(p.shows("Preview Transfer"));
    shot("send-form-error-notice");
    p.clickButton("Cancel");
    p.waitWithoutText("Recipient Address");
    dismissNotices();

    // The history below the break: no status column, times right-aligned.
    resize(600, 650);
    EXPECT_EQ(style(".tx-status", "display"), "none");
    EXPECT_EQ(style(".tx-time", "text-align"), "right");
    shot("wallet-history-narrow");
    resize(900, 650);
    EXPECT_NE(style(".tx-status", "display"), "none");

    // ---- Receive ------------------------------------------------------------------------
    p.clickButton("Receive");
    p.element("//img[@alt='Wallet Address QR Code']");
    EXPECT_EQ(p.textOf(".address-text"), wallet);
    shot("receive-dialog");
    p.clickButton("Done");
    p.waitWithoutText("Send ETH or USDG on Robinhood Chain to your self-custody address.");

    // ---- Tokens, Shard Health ---------------------------------------------------------------
    p.clickLabelled("Tokens");
    p.waitForText("Assets held on Robinhood Chain");
    shot("tokens");
    p.clickLabelled("Shard Health");
    p.waitForText("Backup Shard C Private Key (In Memory Only)");
    EXPECT_EQ(p.browser().property(p.element("//input[@aria-label='Shard C private key']"), "type"), "password");
    shot("shard-health-backup-masked");
    p.clickLabelled("Show key");
    p.waitFor("return !!document.querySelector('input[type=\"text\"][aria-label=\"Shard C private key\"]');", json::array(),
              SCREEN, "the key in clear");
    shot("shard-health-backup-revealed");

    // ---- 2FA Recovery: set up, pair, active -------------------------------------------------
    p.clickLabelled("2FA Recovery");
    p.waitForText("Set Up Authenticator");
    dismissNotices();
    shot("recovery-set-up");
    p.clickButton("Set Up Authenticator");
    p.waitForNotice("Pairing Ready");
    p.element("//img[@alt='Authenticator QR Code']");
    const std::string firstSecret = p.textOf(".secret-text");
    const std::string code = devnet().totpCode(wallet);
    p.typeInField("Enter 6-digit code", code.substr(0, 5));
    EXPECT_TRUE(disabled("Confirm & Enable"));
    shot("recovery-pairing");
    p.typeInField("Enter 6-digit code", code.substr(5));
    p.clickButton("Confirm & Enable");
    EXPECT_EQ(p.waitForNotice("2FA Enabled").message, "Emergency recovery with TOTP is now active.");
    p.waitForText("Two-factor protection is active");
    dismissNotices();
    shot("recovery-active");

    // Re-pairing through the controller: a new secret shown until its code is accepted, then
    // the active notice again, with no secret left on screen.
    p.clickButton("Re-pair Authenticator");
    p.waitForNotice("Pairing Ready");
    p.element("//img[@alt='Authenticator QR Code']");
    const std::string secondSecret = p.textOf(".secret-text");
    EXPECT_FALSE(secondSecret.empty());
    EXPECT_NE(secondSecret, firstSecret);
    EXPECT_EQ(devnet().totpStatus(wallet).value("pending", false), true);
    p.typeInField("Enter 6-digit code", devnet().totpCode(wallet));
    dismissNotices();
    shot("recovery-re-pairing");
    p.clickButton("Confirm & Enable");
    EXPECT_EQ(p.waitForNotice("2FA Enabled").message, "Emergency recovery with TOTP is now active.");
    p.waitWithoutText("Secret Key (if you cannot scan):");
    p.waitForText("Two-factor protection is active");
    EXPECT_FALSE(p.shows(secondSecret));
    EXPECT_TRUE(p.browser().findAll("//input[@placeholder='Enter 6-digit code']").empty());
    EXPECT_FALSE(p.browser().findAll("//button[normalize-space(.)='Re-pair Authenticator']").empty());
    EXPECT_EQ(devnet().totpStatus(wallet).value("pending", true), false);
    dismissNotices();
    p.clickLabelled("Wallet");
    p.waitForText("Latest transactions");
    EXPECT_FALSE(p.shows("Two-Factor Recovery Not Configured"));
    shot("wallet-paired");

    // ---- Reset -----------------------------------------------------------------------------
    p.clickLabelled("Reset Wallet / Start Afresh");
    EXPECT_NE(p.browser().promptText().find("Are you sure you want to reset this wallet"), std::string::npos);
    windowShot("reset-prompt");
    p.browser().acceptPrompt();
    p.waitForNotice("Wallet Reset");
    p.waitForText("Create New Wallet");
    dismissNotices();

    // ---- Recover ---------------------------------------------------------------------------
    p.clickButton("Already have a wallet? Recover with Shard C & 2FA");
    p.waitForText("Recover Existing Wallet");
    shot("recover-dialog-empty");
    p.typeInField("Wallet Address", "  " + wallet + " ");
    p.typeInField("Shard C Private Key", shardC);
    const std::string recoveryCode = devnet().totpCode(wallet);
    p.typeInField("6-Digit Authenticator (2FA) Code", recoveryCode.substr(0, 5));
    EXPECT_TRUE(disabled("Recover Wallet"));
    shot("recover-dialog-five-digits");
    p.typeInField("6-Digit Authenticator (2FA) Code", recoveryCode.substr(5));
    {
        Paused service(devnet(), Devnet::Peer::Service);
        p.clickButton("Recover Wallet");
        p.waitForText("Authorizing Device...");
        EXPECT_TRUE(disabled("Cancel"));
        shot("recover-dialog-authorizing");
    }
    const Notice recovered = p.waitForAnyNotice({"Wallet Recovered", "Recovery Failed"});
    ASSERT_EQ(recovered.title, "Wallet Recovered") << recovered.message;
    p.waitWithoutText("Recover Existing Wallet");
    p.clickLabelled("Shard Health");
    p.waitForText("Backup Shard C Private Key (In Memory Only)");
    dismissNotices();
    shot("shard-health-after-recovery");

    // ---- A restart: the wallet restored without Shard C ---------------------------------------
    closeProgram();
    Program& again = start(dataDir());
    again.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    again.element("//nav[contains(@class, 'rail')]");
    again.clickLabelled("Shard Health");
    again.waitForText("Offline Recovery Protection");
    EXPECT_FALSE(again.shows("Backup Shard C Private Key (In Memory Only)"));
    shot("shard-health-restored");
    again.clickLabelled("Wallet");
    again.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText !== '$0.00';",
                  json::array(), SCREEN, "the balances");
    shot("wallet-restored");
}

}  // namespace
}  // namespace quorvant::e2e
