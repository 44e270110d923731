// The user's journeys through the real program, each against its own devnet and from a fresh
// data directory: what a person clicks and reads, checked against what the chain and the
// service stand-in hold afterwards.

#include "tests/e2e/journey.hpp"

#include <cmath>
#include <cstdio>
#include <regex>

namespace quorvant::e2e {
namespace {

// The shape a Shard C private key and a transaction hash must both have: "0x" and 64 lower-case
// hex digits.
const std::regex PRIVATE_KEY("^0x[0-9a-f]{64}$");
const std::regex HASH("^0x[0-9a-f]{64}$");

// The first row of the transaction list, cell by cell.
struct Row {
    // Cells in the order firstRow's script returns them; link is the anchor's href, or "" when the
    // row has none.
    std::string party, amount, time, status, link;
};

Row firstRow(Program& p) {
    // Waits for a shown row first, because the script reads the first .tx-row directly and only
    // works once a row exists.
    p.element("//div[contains(@class, 'tx-row')]");
    const json cells = p.browser().execute(
        "const row = document.querySelector('.tx-row');"
        "const cell = (c) => row.querySelector(c).innerText.trim();"
        "const a = row.querySelector('.tx-link a');"
        "return [cell('.tx-party'), cell('.tx-amount'), cell('.tx-time'), cell('.tx-status'), a ? a.href : ''];");
    // Positions follow the array the script returned.
    return {cells[0], cells[1], cells[2], cells[3], cells[4]};
}

// A new record is pending until the chain has settled it.
void waitForFirstStatus(Program& p, const std::string& status) {
    // Polls the first row's trimmed status for an exact match, since a new record starts as
    // Pending and changes later.
    p.waitFor("const c = document.querySelector('.tx-row .tx-status'); return !!c && c.innerText.trim() === arguments[0];",
              json::array({status}), SCREEN, "the first row's status " + status);
}

// Wei to gwei with two places: 2345678901 wei gives (2345678901 + 5000000) / 10^7 = 235, shown as
// "2.35".
std::string gweiText(const Amount& wei) { return amountText(wei, 9, 2); }

TEST_F(Journey, FirstStartCreatesAWalletAndShowsItsBackup) {
    Program& p = start();
    // After the splash (1500 ms from start; on a loaded machine the page may draw later than
    // that) the welcome screen shows without rail or header.
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.waitForText("Quorvant Self-Custody");
    // An empty findAll means the welcome screen has no rail element.
    EXPECT_TRUE(p.browser().findAll("//nav[contains(@class, 'rail')]").empty());
    EXPECT_NE(p.textOf(".footer"), "");
    p.screenshot(artifact("welcome.png"));

    p.clickButton("Create New Wallet");
    EXPECT_EQ(p.waitForNotice("Account Initialized").message, "Your 2-of-3 threshold account is ready.");
    p.waitForText("Emergency Backup & 2FA");

    // Shard C is masked until revealed; then it is a private key in clear.
    const std::string field = p.element("//input[@aria-label='Shard C (Offline Backup Key)']");
    EXPECT_EQ(p.browser().property(field, "type"), "password");
    // The value property is readable while the field is still masked.
    const std::string key = p.browser().property(field, "value");
    EXPECT_TRUE(std::regex_match(key, PRIVATE_KEY)) << key;
    p.clickLabelled("Show key");
    // The reveal re-renders asynchronously, so the type change is polled rather than read once.
    p.waitFor("return document.querySelector('input[aria-label=\"Shard C (Offline Backup Key)\"]').type === 'text';",
              json::array(), SCREEN, "the key in clear");
    EXPECT_TRUE(p.shows("Save Offline"));
    p.screenshot(artifact("backup-revealed.png"));

    // Copy puts exactly the key on the system clipboard.
    p.clickLabelled("Copy Shard C Key");
    EXPECT_EQ(p.waitForNotice("Copied").message, "Shard C Key copied to clipboard");
    // X11Session reads the system clipboard, which must hold exactly the key read from the field.
    EXPECT_EQ(hosttest::X11Session().clipboardText(), key);

    p.clickButton("Dismiss");
    p.waitWithoutText("Emergency Backup & 2FA");
    // The wallet layout: rail, an empty history, the two-factor banner offering the backup key.
    p.element("//nav[contains(@class, 'rail')]");
    p.waitForText("No transactions recorded yet.");
    EXPECT_TRUE(p.shows("Two-Factor Recovery Not Configured"));
    // The banner still offers View Backup Key because Shard C is held by this running session.
    EXPECT_FALSE(p.browser().findAll("//button[normalize-space(.)='View Backup Key']").empty());
    // No funds yet, so the total is exactly $0.00.
    EXPECT_EQ(p.textOf(".total-amount"), "$0.00");

    // The account the service registered exists on chain, and the header names it.
    const std::string wallet = receiveAddress();
    EXPECT_TRUE(devnet().hasCode(wallet)) << wallet;
    // The header pill shows the same address shortened to its first six and last four characters.
    EXPECT_EQ(p.textOf(".address-pill"), shortAddress(wallet));
}

TEST_F(Journey, FaucetFundsAndSyncUpdatesBalancesAndTotal) {
    Program& p = start();
    const std::string wallet = createWallet();
    EXPECT_EQ(p.textOf(".total-amount"), "$0.00");

    // The footer shows the network's gas price and the price API's ETH price.
    const std::string gas = gweiText(quantity(devnet().rpc("eth_gasPrice", json::array())));
    p.waitFor("return document.querySelector('.footer').innerText.includes(arguments[0]);",
              json::array({gas + " Gwei"}), SCREEN, "the gas price " + gas);
    // ETH_PRICE as the footer writes it, with thousands grouping.
    p.waitFor("return document.querySelector('.footer').innerText.includes('ETH $2,812.34');", json::array(), SCREEN,
              "the ETH price");

    fundAndSync(wallet, "1.5", "250");
    // 1.5 × 2812.34 = 4218.51, plus 250 USDG counted at one dollar each, gives $4,468.51.
    EXPECT_EQ(p.textOf(".total-amount"), "$4,468.51");
    EXPECT_TRUE(p.shows("Just now"));

    p.clickLabelled("Tokens");
    // Token rows show ETH to four places and USDG to two.
    p.waitForText("1.5000 ETH");
    EXPECT_TRUE(p.shows("250.00 USDG"));
    EXPECT_TRUE(p.shows("$250.00 USD"));
    // The ETH row's dollar value, 1.5 × 2812.34, is expected without a thousands separator, unlike
    // the total.
    EXPECT_TRUE(p.shows("$4218.51 USD"));
    p.screenshot(artifact("tokens.png"));
}

TEST_F(Journey, SendsEthTwiceAndUsdgThenFallsBackToTheDeviceKey) {
    Program& p = start();
    const std::string wallet = createWallet();
    fundAndSync(wallet, "2", "500");
    // A random address that holds nothing, so its balance afterwards is exactly what was sent.
    const std::string recipient = freshAddress();

    // The first send, step by step: form, preview with its simulation and fee lines.
    p.clickButton("Send");
    p.clickButton("ETH");
    p.typeInField("Recipient Address", recipient);
    p.typeInField("Amount", "0.3");
    p.clickButton("Preview Transfer");
    EXPECT_EQ(p.waitForSimulation(), "Simulation passed. Contract call verified with zero reverts.");
    EXPECT_TRUE(p.shows("Simulation Passed"));
    EXPECT_EQ(p.textOf(".summary-amount"), "0.3 ETH");
    // 0.3 × 2812.34 = 843.702, shown to cents as $843.70.
    EXPECT_EQ(p.textOf(".summary-usd"), "approx. $843.70 USD");
    // The fee: the chain's estimate for the plain transfer at the gas price the window shows.
    const json estimateCall = {{"from", wallet}, {"to", recipient}, {"value", "0x429d069189e0000"}};
    // The estimate uses the same sender and recipient as the previewed send.
    const double gasLimit = quantity(devnet().rpc("eth_estimateGas", {estimateCall})).convert_to<double>();
    const std::string gasShown = p.textOf(".footer-item");
    // stod reads the leading number of the footer item, such as 2.50 from "2.50 Gwei"; a zero
    // reading falls back to a fixed gwei figure.
    const double gwei = std::stod(gasShown) > 0 ? std::stod(gasShown) : 1.06;
    char fee[64], feeUsd[64];
    // Fee in ETH = gas × gwei × 1e-9: 21000 gas at 2 gwei gives "approx. 0.000042 ETH" and, at
    // 2812.34, "($0.1181 USD)".
    std::snprintf(fee, sizeof fee, "approx. %.6f ETH", gasLimit * gwei * 1e-9);
    std::snprintf(feeUsd, sizeof feeUsd, "($%.4f USD)", gasLimit * gwei * 1e-9 * ETH_PRICE);
    EXPECT_EQ(p.textOf(".fee-eth"), fee);
    EXPECT_EQ(p.textOf(".fee-usd"), feeUsd);
    EXPECT_TRUE(p.shows("Robinhood Chain (4663)"));
    p.screenshot(artifact("preview.png"));

    p.clickButton("Confirm & Send");
    const Notice sent = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed"});
    // ASSERT ends the test here if the send failed, since every later check depends on it.
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    EXPECT_EQ(sent.message, "Sent 0.3 ETH to " + shortAddress(recipient));
    // The preview closing shows the window is back in the wallet view before the history is read.
    p.waitWithoutText("Preview Transfer");
    const Row row = firstRow(p);
    EXPECT_EQ(row.party, shortAddress(recipient));
    EXPECT_EQ(row.amount, "-0.3 ETH");
    EXPECT_EQ(row.time, "Just now");
    // The row may start as Pending, so its status is awaited rather than read from the earlier
    // snapshot.
    waitForFirstStatus(p, "Confirmed");
    const std::string txPrefix = devnet().explorer() + "/tx/";
    ASSERT_EQ(row.link.rfind(txPrefix, 0), 0u) << row.link;
    // The link ends in a transaction hash of the HASH shape.
    EXPECT_TRUE(std::regex_match(row.link.substr(txPrefix.size()), HASH)) << row.link;
    EXPECT_EQ(devnet().ethBalance(recipient), baseUnits("0.3", 18));

    // The second operation of the account (its next nonce), then USDG.
    const Notice again = send("ETH", recipient, "0.05");
    ASSERT_EQ(again.title, "Transfer Complete") << again.message;
    // Balances accumulate: 0.3 + 0.05 = 0.35 ETH at the recipient.
    EXPECT_EQ(devnet().ethBalance(recipient), baseUnits("0.35", 18));
    const Notice usdg = send("USDG", recipient, "12.5");
    ASSERT_EQ(usdg.title, "Transfer Complete") << usdg.message;
    EXPECT_EQ(usdg.message, "Sent 12.5 USDG to " + shortAddress(recipient));
    // USDG amounts are compared in base units with 6 decimals.
    EXPECT_EQ(devnet().usdgBalance(recipient), baseUnits("12.5", 6));
    EXPECT_EQ(firstRow(p).amount, "-12.5 USDG");
    // The balances are read again after each send.
    p.clickLabelled("Tokens");
    // 500 − 12.5 = 487.50 USDG.
    p.waitForText("487.50 USDG");
    // The ETH left is 2 − 0.35 minus fees, so it is read from the chain and formatted the way the
    // window does, four places rounded half up.
    p.waitForText(amountText(devnet().ethBalance(wallet), 18, 4) + " ETH");
    p.clickLabelled("Wallet");

    // With the relay refusing ("-32601"), the transfer goes out from the device key's own address.
    const std::string device = p.state().at("wallet").at("shardAAddress");
    devnet().faucet(device, "1", "0");
    devnet().refuseRelay(true);
    const Amount accountBefore = devnet().ethBalance(wallet);
    const std::string other = freshAddress();
    const Notice direct = send("ETH", other, "0.02");
    // Switched back straight after the send, so the refusal does not outlast this step even if an
    // assertion below ends the test.
    devnet().refuseRelay(false);
    ASSERT_EQ(direct.title, "Transfer Complete") << direct.message;
    const Row directRow = firstRow(p);
    EXPECT_EQ(directRow.amount, "-0.02 ETH");
    ASSERT_EQ(directRow.link.rfind(txPrefix, 0), 0u) << directRow.link;
    // The hash after the explorer prefix is looked up on the devnet to see which address really
    // sent it.
    const json tx = devnet().transaction(directRow.link.substr(txPrefix.size()));
    ASSERT_TRUE(tx.is_object()) << directRow.link;
    // Addresses are compared in lower case on both sides.
    EXPECT_EQ(lower(tx.at("from")), lower(device));
    EXPECT_EQ(lower(tx.at("to")), other);
    EXPECT_EQ(quantity(tx.at("value")), baseUnits("0.02", 18));
    EXPECT_EQ(devnet().ethBalance(other), baseUnits("0.02", 18));
    // The account's unchanged balance shows the transfer did not come from it.
    EXPECT_EQ(devnet().ethBalance(wallet), accountBefore);
}

TEST_F(Journey, TransfersStayPendingUntilTheChainConfirmsOrFailsThemAndDepositsAppear) {
    Program& p = start();
    const std::string wallet = createWallet();
    fundAndSync(wallet, "1", "300");
    // The faucet's USDG, read from the token's logs at Sync.
    p.waitFor("const a = document.querySelector('.tx-row .tx-amount'); return !!a && a.innerText.trim() === '+300 USDG';",
              json::array(), SCREEN, "the deposit in the history");
    EXPECT_EQ(firstRow(p).status, "Confirmed");
    const std::string recipient = freshAddress();

    const Notice landed = send("USDG", recipient, "10");
    ASSERT_EQ(landed.title, "Transfer Complete") << landed.message;
    waitForFirstStatus(p, "Confirmed");

    // Mined, but its call reverted: accepted first, then failed by what the chain says.
    devnet().relayNext("revert");
    const Notice accepted = send("USDG", recipient, "20");
    ASSERT_EQ(accepted.title, "Transfer Complete") << accepted.message;
    // Only notices after the already taken Transfer Complete are searched.
    const Notice failed = p.waitForNotice("Transfer Failed");
    EXPECT_EQ(failed.message, "20 USDG to " + shortAddress(recipient) + ": Reverted on chain");
    waitForFirstStatus(p, "Failed");

    // Accepted and never sent: pending, for up to ten minutes.
    devnet().relayNext("drop");
    const Notice dropped = send("USDG", recipient, "30");
    ASSERT_EQ(dropped.title, "Transfer Complete") << dropped.message;
    waitForFirstStatus(p, "Pending");

    // Every row, newest first: amount, status text, computed status colour, and whether a spinning
    // icon is shown.
    const json rows = p.browser().execute(
        "return [...document.querySelectorAll('.tx-row')].map((r) => [r.querySelector('.tx-amount').innerText.trim(),"
        " r.querySelector('.tx-status').innerText.trim(), getComputedStyle(r.querySelector('.tx-status')).color,"
        " !!r.querySelector('.tx-status svg.spin')]);");
    const json expected = json::array({
        json::array({"-30 USDG", "Pending", "rgb(251, 191, 36)", true}),
        json::array({"-20 USDG", "Failed", "rgb(251, 113, 133)", false}),
        json::array({"-10 USDG", "Confirmed", "rgb(52, 211, 153)", false}),
        json::array({"+300 USDG", "Confirmed", "rgb(52, 211, 153)", false}),
    });
    // The whole table must match, order included; only the pending row spins.
    EXPECT_EQ(rows, expected);
    p.screenshot(artifact("transfer-states.png"));
    // Only the confirmed 10 USDG reached the recipient; the reverted and dropped transfers moved
    // nothing.
    EXPECT_EQ(devnet().usdgBalance(recipient), baseUnits("10", 6));
    p.clickLabelled("Tokens");
    // 300 − 10 = 290: neither the failed nor the pending transfer is deducted from the shown
    // balance.
    p.waitForText("290.00 USDG");
}

TEST_F(Journey, ReceiveShowsAQrCodeOfTheWalletAddress) {
    Program& p = start();
    const std::string wallet = createWallet();
    p.clickButton("Receive");
    const std::string image = p.element("//img[@alt='Wallet Address QR Code']");
    // naturalWidth is the image's own pixel width, independent of how large it is drawn.
    EXPECT_EQ(p.browser().property(image, "naturalWidth"), 180);
    const std::string dataUrl = p.browser().property(image, "src");
    // The PNG is saved among the artifacts and decoded; its text must equal the address exactly.
    EXPECT_EQ(decodeQr(dataUrl, artifact("receive-qr.png")), wallet);
    EXPECT_EQ(p.textOf(".address-text"), wallet);
    p.screenshot(artifact("receive.png"));

    p.clickLabelled("Copy wallet address");
    EXPECT_EQ(p.waitForNotice("Copied").message, "Wallet address copied to clipboard");
    // The clipboard holds the full address, not the shortened form.
    EXPECT_EQ(hosttest::X11Session().clipboardText(), wallet);
    p.clickButton("Done");
    // Waiting for the dialog's line to go confirms Done closed it.
    p.waitWithoutText("Send ETH or USDG on Robinhood Chain to your self-custody address.");
}

TEST_F(Journey, PairingTwoFactorRemovesTheBanner) {
    Program& p = start();
    const std::string wallet = createWallet();
    // A fresh wallet shows the not-configured banner before pairing.
    p.waitForText("Two-Factor Recovery Not Configured");

    p.clickButton("Set Up 2FA");
    EXPECT_EQ(p.waitForNotice("Pairing Ready").message, "Scan the QR code with your authenticator app.");
    // The QR code carries the service's otpauth URI for the secret shown beside it.
    const std::string qr = p.element("//img[@alt='Authenticator QR Code']");
    const std::string secret = p.textOf(".secret-text");
    ASSERT_FALSE(secret.empty());
    // decodeQr also leaves the PNG among the artifacts.
    const std::string uri = decodeQr(p.browser().property(qr, "src"), artifact("pairing-qr.png"));
    // The URI must start with the otpauth TOTP scheme and carry the shown secret as its secret
    // parameter.
    EXPECT_EQ(uri.rfind("otpauth://totp/", 0), 0u) << uri;
    EXPECT_NE(uri.find("secret=" + secret), std::string::npos) << uri;
    p.screenshot(artifact("pairing.png"));

    p.typeInField("Enter 6-digit code", devnet().totpCode(wallet));
    p.clickButton("Confirm & Enable");
    EXPECT_EQ(p.waitForNotice("2FA Enabled").message, "Emergency recovery with TOTP is now active.");
    p.waitForText("Two-factor protection is active");
    // The enrolment must be recorded on the devnet's side, not only shown in the window.
    EXPECT_EQ(devnet().totpStatus(wallet).at("enrolled"), true);

    p.clickLabelled("Wallet");
    p.waitForText("Latest transactions");
    // Back in the wallet view, the banner is gone.
    EXPECT_FALSE(p.shows("Two-Factor Recovery Not Configured"));
}

TEST_F(Journey, ResetAsksFirstAndReturnsToWelcome) {
    Program& p = start();
    createWallet();
    // The device shard's vault file lives in the app's folder under the data directory.
    const auto vault = dataDir() / "com.quorvant.desktop" / "shard_a.vault";
    EXPECT_TRUE(std::filesystem::exists(vault));
    const std::string question =
        "Are you sure you want to reset this wallet from this device? Make sure you have backed up your keys before "
        "resetting.";

    // No keeps everything.
    p.clickLabelled("Reset Wallet / Start Afresh");
    // The confirmation prompt is open, so its text can be read before answering.
    EXPECT_EQ(p.browser().promptText(), question);
    // Dismissing answers No: the wallet view returns and the vault stays.
    p.browser().dismissPrompt();
    p.waitForText("Latest transactions");
    EXPECT_TRUE(std::filesystem::exists(vault));

    // Yes clears the wallet from this computer.
    p.clickLabelled("Reset Wallet / Start Afresh");
    EXPECT_EQ(p.browser().promptText(), question);
    p.browser().acceptPrompt();
    EXPECT_EQ(p.waitForNotice("Wallet Reset").message, "Local wallet state cleared. You can now create a new wallet.");
    p.waitForText("Create New Wallet");
    EXPECT_TRUE(p.browser().findAll("//nav[contains(@class, 'rail')]").empty());
    EXPECT_FALSE(std::filesystem::exists(vault));
    std::size_t resets = 0;
    // Exactly one Wallet Reset notice across the session: the dismissed prompt produced none.
    for (const auto& n : p.notices()) resets += n.title == "Wallet Reset" ? 1 : 0;
    EXPECT_EQ(resets, 1u);
}

TEST_F(Journey, RecoversWithShardCAndTotpIntoAFreshDataDirectoryAndSends) {
    start();
    std::string shardC;
    const std::string wallet = createWallet(&shardC);
    fundAndSync(wallet, "1", "100");
    pairTwoFactor(wallet);
    // The old device key is read before closing, for comparison with the key recovery creates.
    const std::string oldDevice = program().state().at("wallet").at("shardAAddress");
    closeProgram();

    // Another computer: a fresh data directory.
    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.clickButton("Already have a wallet? Recover with Shard C & 2FA");
    p.waitForText("Recover Existing Wallet");
    p.typeInField("Wallet Address", wallet);
    p.typeInField("Shard C Private Key", shardC);
    p.typeInField("6-Digit Authenticator (2FA) Code", devnet().totpCode(wallet));
    p.clickButton("Recover Wallet");
    // Waiting for either title makes a refusal fail at once with its message instead of timing
    // out.
    const Notice recovered = p.waitForAnyNotice({"Wallet Recovered", "Recovery Failed"});
    ASSERT_EQ(recovered.title, "Wallet Recovered") << recovered.message;
    EXPECT_EQ(recovered.message, "Account recovered and authorized on this device.");
    p.waitWithoutText("Recover Existing Wallet");

    // The account's device shard is now this computer's new key.
    const std::string newDevice = p.state().at("wallet").at("shardAAddress");
    EXPECT_NE(lower(newDevice), lower(oldDevice));
    // The devnet's record of the account's device shard, in lower case, must be the new key.
    EXPECT_EQ(devnet().accountShardA(wallet), lower(newDevice));
    p.clickLabelled("Tokens");
    p.waitForText("100.00 USDG");
    // ETH is read from the chain and formatted as the window does, four places rounded half up.
    p.waitForText(amountText(devnet().ethBalance(wallet), 18, 4) + " ETH");
    p.clickLabelled("Wallet");

    const std::string recipient = freshAddress();
    // A send after recovery shows the new device key can authorise transfers.
    const Notice sent = send("ETH", recipient, "0.1");
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    EXPECT_EQ(devnet().ethBalance(recipient), baseUnits("0.1", 18));
}

TEST_F(Journey, RestartRestoresTheWalletAndItsHistoryWithoutShardC) {
    start();
    const std::string wallet = createWallet();
    fundAndSync(wallet, "1", "100");
    const std::string recipient = freshAddress();
    const Notice sent = send("USDG", recipient, "5");
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    waitForFirstStatus(program(), "Confirmed");
    // Before the restart, the banner offers the backup key.
    EXPECT_FALSE(program().browser().findAll("//button[normalize-space(.)='View Backup Key']").empty());
    closeProgram();

    // Reuses data-1, so the program finds the stored wallet; only the cache folder is new.
    Program& p = start(dataDir());
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.element("//nav[contains(@class, 'rail')]");
    EXPECT_FALSE(p.shows("Create New Wallet"));
    EXPECT_EQ(p.textOf(".address-pill"), shortAddress(wallet));
    const Row row = firstRow(p);
    EXPECT_EQ(row.party, shortAddress(recipient));
    EXPECT_EQ(row.amount, "-5 USDG");
    EXPECT_EQ(row.status, "Confirmed");
    // Balances load after start, so the total is awaited until it differs from $0.00.
    p.waitFor("const el = document.querySelector('.total-amount'); return !!el && el.innerText !== '$0.00';",
              json::array(), SCREEN, "the balances");

    // Shard C lived in memory only: the banner offers pairing alone, Shard Health shows the note.
    EXPECT_TRUE(p.shows("Set Up 2FA"));
    // View Backup Key is gone because Shard C was not kept across the restart.
    EXPECT_TRUE(p.browser().findAll("//button[normalize-space(.)='View Backup Key']").empty());
    p.clickLabelled("Shard Health");
    p.waitForText("Offline Recovery Protection");
    EXPECT_FALSE(p.shows("Backup Shard C Private Key (In Memory Only)"));
    p.clickLabelled("Tokens");
    // 100 − 5 = 95 USDG.
    p.waitForText("95.00 USDG");
}

// GTK adopts the user's locale at start-up; under a decimal comma every number must still be
// read and written with a point.
TEST_F(Journey, UnderADecimalCommaLocaleNumbersAndTransfersAreUnchanged) {
    // LANG selects German, while the empty LC_ALL, LC_NUMERIC and LANGUAGE entries remove those
    // variables so none overrides it.
    Program& p = startWith({"LANG=de_DE.UTF-8", "LC_ALL=", "LC_NUMERIC=", "LANGUAGE="});
    // The locale reached the program: the web engine takes its language from it.
    EXPECT_EQ(p.browser().execute("return navigator.language.toLowerCase().startsWith('de');"), true)
        << p.browser().execute("return navigator.language;");
    const std::string wallet = createWallet();

    const std::string gas = gweiText(quantity(devnet().rpc("eth_gasPrice", json::array())));
    p.waitFor("return document.querySelector('.footer').innerText.includes(arguments[0]);",
              json::array({gas + " Gwei"}), SCREEN, "the gas price " + gas);
    // The gas figure is written with a point and two decimals despite the comma locale.
    EXPECT_TRUE(std::regex_match(p.textOf(".footer-item"), std::regex(R"(^\d+\.\d\d Gwei$)"))) << p.textOf(".footer-item");

    fundAndSync(wallet, "1.5", "250");
    EXPECT_EQ(p.textOf(".total-amount"), "$4,468.51");

    // Half an ether: below 1, the amounts a comma locale used to refuse.
    const std::string recipient = freshAddress();
    p.clickButton("Send");
    p.clickButton("ETH");
    p.typeInField("Recipient Address", recipient);
    p.typeInField("Amount", "0.5");
    p.clickButton("Preview Transfer");
    EXPECT_EQ(p.waitForSimulation(), "Simulation passed. Contract call verified with zero reverts.");
    // The fee keeps the point too, with six decimals.
    EXPECT_TRUE(std::regex_match(p.textOf(".fee-eth"), std::regex(R"(^approx\. \d\.\d{6} ETH$)"))) << p.textOf(".fee-eth");
    p.clickButton("Confirm & Send");
    // Invalid Amount is awaited as well, so a rejected 0.5 fails at once with its title.
    const Notice sent = p.waitForAnyNotice({"Transfer Complete", "Transfer Failed", "Invalid Amount"});
    ASSERT_EQ(sent.title, "Transfer Complete") << sent.message;
    EXPECT_EQ(devnet().ethBalance(recipient), baseUnits("0.5", 18));

    // The balance read after the transfer, to four decimals with a point.
    p.clickLabelled("Tokens");
    // The remaining ETH is read from the chain and expected with a point and four places.
    p.waitForText(amountText(devnet().ethBalance(wallet), 18, 4) + " ETH");
    EXPECT_TRUE(p.shows("250.00 USDG"));
}

}  // namespace
}  // namespace quorvant::e2e
