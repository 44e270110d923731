// The journeys when a peer fails: the co-signing service answering nothing during creation,
// or answering with hostile bytes, the chain gone during a Sync, a wrong authenticator code
// during recovery.

#include "tests/e2e/journey.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvant::e2e {
namespace {

// A listening socket on 127.0.0.1:port for the stand-in services below.
int listenOnLoopback(int port) {
    // SO_REUSEADDR lets the port be bound again while an earlier socket on it is still in
    // TIME_WAIT.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed socket, bind or listen closes whatever was opened and throws before any server
    // thread starts.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    return fd;
}

// A co-signing service that is down in the way that matters: it takes each connection, reads
// the request line and closes without an answer. It records what arrived and when.
class SilentService {
public:
    // One accepted connection: its first line, such as "POST /v1/wallets HTTP/1.1", and the moment
    // it was accepted.
    struct Arrival {
        std::string requestLine;
        std::chrono::steady_clock::time_point at;
    };

    // The socket is listening before the thread starts, so connections the program makes early
    // wait in the backlog of 16.
    explicit SilentService(int port) {
        fd_ = listenOnLoopback(port);
        thread_ = std::thread([this] { serve(); });
    }

    // The flag is set before the shutdown, so when the shutdown wakes accept and accept fails, the
    // loop sees the flag and the join returns.
    ~SilentService() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    // Copies under the lock; the prefix is matched at the start of the request line.
    std::vector<Arrival> arrivals(const std::string& requestLinePrefix) {
        std::lock_guard lock(mutex_);
        std::vector<Arrival> out;
        for (const auto& a : arrivals_) {
            if (a.requestLine.rfind(requestLinePrefix, 0) == 0) out.push_back(a);
        }
        return out;
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            const auto at = std::chrono::steady_clock::now();
            std::string head;
            char buffer[1024];
            // Reads only until the first line ends or the program hangs up; the connection is then
            // closed with no status line, which is the failure the program sees.
            while (head.find("\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(client);
            std::lock_guard lock(mutex_);
            arrivals_.push_back({head.substr(0, head.find("\r\n")), at});
        }
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

// A co-signing service (and price API, on the same port) that answers every request in the
// way a test sets: bytes that are not UTF-8, a document nested 50,000 deep, a 20 MiB body, or
// nothing at all on a connection it keeps open.
class HostileService {
public:
    enum class Mode { NotUtf8, Deep, Huge, Silent };

    explicit HostileService(int port) {
        fd_ = listenOnLoopback(port);
        thread_ = std::thread([this] { serve(); });
    }

    ~HostileService() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int held : held_) ::close(held);
    }

    // The mode is read once per connection, so a change applies from the next connection on.
    void answer(Mode mode) { mode_ = mode; }
    int registrations() const { return registrations_; }

private:
    static void sendAll(int client, const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const auto n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the program hung up, as it should on an oversized body
            sent += static_cast<std::size_t>(n);
        }
    }

    void serve() {
        while (!stopping_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string head;
            char buffer[4096];
            // The whole header block is read but never the body; the reply does not depend on what
            // was asked.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            // Registrations are counted before the mode is applied, so the silent connections
            // count too.
            if (head.rfind("POST /v1/wallets ", 0) == 0) ++registrations_;
            const Mode mode = mode_;
            if (mode == Mode::Silent) {
                // Kept open and closed only by the destructor after the join, so the program gets
                // neither an answer nor a hang-up and must time out.
                held_.push_back(client);
                continue;
            }
            std::string status = "200 OK";
            std::string body;
            if (mode == Mode::NotUtf8) {
                status = "500 Internal Server Error";
                body = "\xC3";
            } else if (mode == Mode::Deep) {
                // This is valid JSON: 50,000 arrays, each inside the last.
                body = std::string(50000, '[') + std::string(50000, ']');
            } else {
                // 20u << 20 is 20 × 1,048,576 = 20,971,520 spaces, twenty times the 1,048,576-byte
                // limit that the expected notice names.
                body = std::string(20u << 20, ' ');
            }
            // The declared length is the full body, and the connection closes after it.
            sendAll(client, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            ::close(client);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<Mode> mode_{Mode::NotUtf8};
    std::atomic<int> registrations_{0};
    std::vector<int> held_;
    std::thread thread_;
};

using Faults = Journey;

TEST_F(Faults, HostileServiceAnswersLeaveTheWalletUpAndItsButtonsBack) {
    stopDevnet();
    HostileService service(QV_E2E_SERVICE_PORT);
    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    const std::string createEnabled =
        "return !!document.evaluate(\"//button[normalize-space(.)='Create New Wallet' and not(@disabled)]\","
        " document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;";

    struct Case {
        const char* name;
        HostileService::Mode mode;
        std::string message;  // the notice's text, or its start when it ends in "..."
    };
    const Case cases[] = {
        {"a refusal that is not UTF-8", HostileService::Mode::NotUtf8, "Failed to register wallet (500): \xEF\xBF\xBD"},
        {"a document nested 50,000 deep", HostileService::Mode::Deep,
         "[json.exception.parse_error.101] parse error: JSON nested deeper than 64 levels"},
        {"a 20 MiB body", HostileService::Mode::Huge, "Response body exceeds 1048576 bytes"},
        // No answer within the (shortened) time-out is a service that is not there: retried,
        // then the usual notice.
        {"a connection that never answers", HostileService::Mode::Silent,
         "Co-signer service is warming up. Please retry in a few seconds."},
    };
    // One program runs every case in turn; each case sets the mode before its click, so the mode
    // changes only between attempts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer(c.mode);
        p.clickButton("Create New Wallet");
        // Either title ends the wait, so a success fails the expectations below instead of timing
        // out; 120 s leaves room for the silent case's retries.
        const Notice failed = p.waitForAnyNotice({"Account Creation Failed", "Account Initialized"}, 120s);
        EXPECT_EQ(failed.type, "error");
        EXPECT_EQ(failed.title, "Account Creation Failed");
        // Longer notices are cut to 82 characters plus "...", 85 in all.
        if (c.message.size() > 85) {
            EXPECT_EQ(failed.message, c.message.substr(0, 82) + "...");
        } else {
            EXPECT_EQ(failed.message, c.message);
        }
        // Each case starts only once the button is enabled again, so the next click reaches it.
        p.waitFor(createEnabled, json::array(), SCREEN, "Create New Wallet enabled again");
    }
    // Three attempts for the silent service, one for each answer.
    EXPECT_EQ(service.registrations(), 6);
    // Still the same program, answering, with no wallet and nothing stored.
    EXPECT_TRUE(p.state().at("wallet").is_null());
    EXPECT_TRUE(p.browser().findAll("//nav[contains(@class, 'rail')]").empty());
    EXPECT_FALSE(std::filesystem::exists(dataDir() / "com.quorvant.desktop" / "shard_a.vault"));
}

TEST_F(Faults, ServiceDownDuringCreateShowsTheWarmingUpNotice) {
    stopDevnet();
    // Only the service is silent here; with the devnet stopped, the chain is down too.
    SilentService service(QV_E2E_SERVICE_PORT);
    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.clickButton("Create New Wallet");
    // The progress text shows that the click started a creation before the wait for its end.
    p.waitForText("Generating 2-of-3 Keystore...");

    const Notice failed = p.waitForAnyNotice({"Account Creation Failed", "Account Initialized"}, 90s);
    EXPECT_EQ(failed.type, "error");
    EXPECT_EQ(failed.title, "Account Creation Failed");
    EXPECT_EQ(failed.message, "Co-signer service is warming up. Please retry in a few seconds.");
    p.waitForText("Create New Wallet");

    // Three registrations, each after a pause of 2500 ms, and one notice for all of them.
    const auto attempts = service.arrivals("POST /v1/wallets ");
    ASSERT_EQ(attempts.size(), 3u);
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        // Gaps are measured between accept times, so a 2500 ms pause between attempts shows as at
        // least 2500 ms.
        EXPECT_GE(attempts[i].at - attempts[i - 1].at, 2500ms) << "attempt " << i + 1;
    }
    std::size_t creationNotices = 0;
    // Counts every notice whose title starts with "Account ", success or failure, so a notice per
    // attempt would show here.
    for (const auto& n : p.notices()) creationNotices += n.title.rfind("Account ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(creationNotices, 1u);
    // No navigation rail means no wallet was opened.
    EXPECT_TRUE(p.browser().findAll("//nav[contains(@class, 'rail')]").empty());
}

TEST_F(Faults, RpcDownDuringSyncKeepsTheOldBalancesSilently) {
    Program& p = start();
    const std::string wallet = createWallet();
    fundAndSync(wallet, "1", "100");
    EXPECT_EQ(p.textOf(".total-amount"), "$2,912.34");
    const auto noticesBefore = p.notices().size();
    const std::string failureLine = "Balance fetch error (counterfactual wallet or network):";
    // Counts the failed-balance-fetch lines in the program's log; the count before the Sync is the
    // baseline, so earlier failures are not taken for this one.
    const auto countFailures = [&] {
        const std::string log = p.log();
        std::size_t count = 0;
        for (auto at = log.find(failureLine); at != std::string::npos; at = log.find(failureLine, at + 1)) ++count;
        return count;
    };
    const std::size_t failuresBefore = countFailures();

    // Stopping the devnet takes the chain down while the program keeps its last balances.
    stopDevnet();
    p.clickButton("Sync");
    const auto end = std::chrono::steady_clock::now() + SCREEN;
    while (countFailures() == failuresBefore && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    ASSERT_GT(countFailures(), failuresBefore) << "the Sync never failed; log:\n" << p.log();
    // The Sync button is enabled again once the failed Sync has ended.
    p.waitFor("return !document.querySelector('.sync-btn').disabled;", json::array(), SCREEN, "Sync to end");

    // An unchanged total and notice count show that the failure kept the old figures without
    // telling the user.
    EXPECT_EQ(p.textOf(".total-amount"), "$2,912.34");
    EXPECT_EQ(p.notices().size(), noticesBefore);
    p.clickLabelled("Tokens");
    p.waitForText("1.0000 ETH");
    EXPECT_TRUE(p.shows("100.00 USDG"));
}

TEST_F(Faults, WrongTotpCodeFailsTheRecovery) {
    start();
    std::string shardC;
    const std::string wallet = createWallet(&shardC);
    pairTwoFactor(wallet);
    // The device shard's address as stored now, lower-cased to compare with what the contract
    // reports after the failed recovery.
    const std::string device = lower(program().state().at("wallet").at("shardAAddress"));
    closeProgram();

    Program& p = start();
    p.waitFor("return !document.querySelector('.splash');", json::array(), SCREEN, "the splash to end");
    p.clickButton("Already have a wallet? Recover with Shard C & 2FA");
    const int current = std::stoi(devnet().totpCode(wallet));
    char wrong[8];
    // Adding 500000 modulo a million always gives a different six-digit code: 734210 becomes
    // 234210, and 12345 becomes "512345".
    std::snprintf(wrong, sizeof wrong, "%06d", (current + 500000) % 1000000);
    p.typeInField("Wallet Address", wallet);
    p.typeInField("Shard C Private Key", shardC);
    p.typeInField("6-Digit Authenticator (2FA) Code", wrong);
    p.clickButton("Recover Wallet");

    const Notice failed = p.waitForAnyNotice({"Recovery Failed", "Wallet Recovered"});
    EXPECT_EQ(failed.type, "error");
    EXPECT_EQ(failed.title, "Recovery Failed");
    // The service's refusal carries a JSON body, which reads as a broadcast issue.
    EXPECT_EQ(failed.message, "Network broadcast issue. Please verify recipient address and retry.");

    // The dialog stays with what was typed; nothing changed on chain or on this computer.
    p.waitFor("return !!document.evaluate(\"//button[normalize-space(.)='Recover Wallet' and not(@disabled)]\","
              " document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;",
              json::array(), SCREEN, "the recover button again");
    // The code field, found by its placeholder, still holds the wrong code.
    EXPECT_EQ(p.browser().property(p.element("//input[@placeholder='123456']"), "value"), wrong);
    EXPECT_TRUE(p.shows("Recover Existing Wallet"));
    EXPECT_TRUE(p.browser().findAll("//nav[contains(@class, 'rail')]").empty());
    // The contract still holds the old device shard, and no vault file was written.
    EXPECT_EQ(devnet().accountShardA(wallet), device);
    EXPECT_FALSE(std::filesystem::exists(dataDir() / "com.quorvant.desktop" / "shard_a.vault"));
}

}  // namespace
}  // namespace quorvant::e2e
