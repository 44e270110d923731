// The keyboard alone, through the real program: key presses go wherever focus is, as a person
// without a pointer sends them, and the test reads the screen (what has focus) to decide the
// next key, as that person reads the focus ring.

#include "tests/e2e/journey.hpp"

namespace quorvant::e2e {
namespace {

using hosttest::WebDriver;

class Keyboard : public Journey {
protected:
    /// What the focused control is called: its label, its text or its placeholder.
    std::string focused() {
        const json name = program().browser().execute(
            "const a = document.activeElement;"
            "if (!a || a === document.body) return '';"
            "return (a.getAttribute('aria-label') || a.innerText || a.getAttribute('placeholder') || '').trim();");
        return name.is_string() ? name.get<std::string>() : "";
    }

    bool focusInDialog() {
        return program().browser().execute("return !!document.activeElement && !!document.activeElement.closest('[role=dialog]');") ==
               true;
    }

    /// Presses Tab (Shift+Tab backwards) until the control called name has focus. While a
    /// dialog is open, focus must never leave it.
    void tabTo(const std::string& name, bool backwards = false) {
        const bool inDialog = !program().browser().findAll("//*[@role='dialog']").empty();
        std::string seen;
        for (int i = 0; i < 40; ++i) {
            if (backwards) {
                program().browser().chord({WebDriver::SHIFT, WebDriver::TAB});
            } else {
                program().browser().pressKeys(WebDriver::TAB);
            }
            const std::string now = focused();
            if (inDialog) {
                ASSERT_TRUE(focusInDialog()) << "Tab left the dialog for \"" << now << "\"";
            }
            if (now == name) return;
            seen += " | " + now;
        }
        FAIL() << "Tab never reached \"" << name << "\"; passed" << seen;
    }

    void press(const char* key) { program().browser().pressKeys(key); }
};

TEST_F(Keyboard, CreatesAWalletDismissesTheBackupAndSendsEth) {
    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.waitForText("Quorvant Self-Custody");

    ASSERT_NO_FATAL_FAILURE(tabTo("Create New Wallet"));
    // The ring shows where focus is.
    EXPECT_EQ(p.browser().execute("return getComputedStyle(document.activeElement).outlineStyle;"), "solid");
    press(WebDriver::ENTER);
    EXPECT_EQ(p.waitForNotice("Account Initialized").message, "Your 2-of-3 threshold account is ready.");
    p.waitForText("Emergency Backup & 2FA");
    p.waitFor("return !!document.activeElement && !!document.activeElement.closest('[role=dialog]');", json::array(),
              SCREEN, "focus inside the backup dialog");
    ASSERT_NO_FATAL_FAILURE(tabTo("Dismiss"));
    press(WebDriver::ENTER);
    p.waitWithoutText("Emergency Backup & 2FA");

    // The account, read off the Receive dialog opened and closed by keys (Escape).
    ASSERT_NO_FATAL_FAILURE(tabTo("Receive"));
    press(WebDriver::ENTER);
    const std::string wallet = p.browser().text(p.element("//*[contains(@class, 'address-text')]"));
    press(WebDriver::ESCAPE);
    p.waitWithoutText("Send ETH or USDG on Robinhood Chain to your self-custody address.");
    EXPECT_EQ(focused(), "Receive");  // focus came back to the opener

    devnet().faucet(wallet, "1", "0");
    ASSERT_NO_FATAL_FAILURE(tabTo("Sync"));
    press(WebDriver::ENTER);
    p.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText === arguments[0];",
              json::array({"$" + usdText(ETH_PRICE)}), SCREEN, "the funded total");

    // Send: the dialog puts focus in its first field; the asset lies one Shift+Tab before it.
    const std::string recipient = freshAddress();
    ASSERT_NO_FATAL_FAILURE(tabTo("Send"));
    press(WebDriver::ENTER);
    p.waitForText("Recipient Address");
    p.waitFor("return document.activeElement && document.activeElement.placeholder === '0x...';", json::array(), SCREEN,
              "focus in the recipient field");
    ASSERT_NO_FATAL_FAILURE(tabTo("ETH", true));
    press(" ");
    p.waitForText("Available: 1.0000 ETH");
    ASSERT_NO_FATAL_FAILURE(tabTo("Recipient Address"));
    p.browser().pressKeys(recipient);
    ASSERT_NO_FATAL_FAILURE(tabTo("0.0"));
    p.browser().pressKeys("0.25");
    press(WebDriver::ENTER);
    EXPECT_EQ(p.waitForSimulation(), "Simulation passed. Contract call verified with zero reverts.");
    EXPECT_TRUE(focusInDialog());
    ASSERT_NO_FATAL_FAILURE(tabTo("Confirm & Send"));
    press(WebDriver::ENTER);
    const Notice sent = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    EXPECT_EQ(sent.message, "Sent 0.25 ETH to " + shortAddress(recipient));
    EXPECT_EQ(devnet().ethBalance(recipient), baseUnits("0.25", 18));
    p.waitWithoutText("Preview Transfer");
    EXPECT_EQ(focused(), "Send");
}

}  // namespace
}  // namespace quorvant::e2e
