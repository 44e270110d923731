/*
 * Tests buildContext against the packaged assets and against damaged tables, and tests
 * runOnStartupThread's stack size, thread identity, name and failure text.
 */
#include "src/main/app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <stdexcept>

namespace quorvant::desktop {
namespace {

TEST(AppContext, CarriesTheIdentityWindowTableAndPolicy) {
    const AppContext context = buildContext(assets::packagedAssets());
    EXPECT_STREQ(context.identity.productName, "QUORVANT");
    EXPECT_STREQ(context.identity.version, "0.1.0");
    EXPECT_STREQ(context.identity.identifier, "com.quorvant.desktop");
    EXPECT_STREQ(context.window.label, "main");
    EXPECT_STREQ(context.window.title, "QUORVANT - Robinhood Chain");
    EXPECT_EQ(context.window.width, 900);
    EXPECT_EQ(context.window.height, 650);
    EXPECT_EQ(context.assets, &assets::packagedAssets());
    EXPECT_NE(context.contentSecurityPolicy.find(std::string(assets::packagedAssets().scriptHashes[0])),
              std::string::npos);
    // The icon is drawn, not blank: some pixels are opaque, the corners are transparent.
    EXPECT_EQ(context.iconRgba[3], 0);
    // (16 × 32 + 16) × 4 + 3 = 2115 is the alpha byte of the pixel at row 16, column 16, near the
    // centre; index 3 on the line above is the top-left corner's alpha.
    EXPECT_EQ(context.iconRgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(AppContext, RefusesATableThatCannotServeThePage) {
    const assets::AssetTable& good = assets::packagedAssets();
    // A table with no entries must be refused with runtime_error.
    const assets::AssetTable empty{{}, {}, 0, {}};
    EXPECT_THROW(buildContext(empty), std::runtime_error);

    // The same table with every entry's stored bytes cut short.
    std::vector<assets::Asset> damaged(good.assets.begin(), good.assets.end());
    // The slots and seed stay the same, so the page is still found but cannot decompress. The
    // message check below tells this failure apart from the missing-page one.
    for (auto& asset : damaged) asset.stored = asset.stored.first(1);
    const assets::AssetTable broken{damaged, good.slots, good.seed, good.scriptHashes};
    try {
        buildContext(broken);
        ADD_FAILURE() << "a damaged page was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the packaged index.html does not decompress");
    }
}

// A single test covers both the success path and the two kinds of failure text.
TEST(StartupThread, RunsWithAnEightMebibyteStackAndReportsFailures) {
    std::size_t stackSize = 0;
    bool otherThread = false;
    const pthread_t caller = pthread_self();
    const auto measured = runOnStartupThread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
        otherThread = !pthread_equal(caller, pthread_self());
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "app-context");
    });
    EXPECT_EQ(measured, std::nullopt);
    // At least, not equal, because the thread library may round the requested stack size up.
    EXPECT_GE(stackSize, STARTUP_STACK_SIZE);
    EXPECT_TRUE(otherThread);

    EXPECT_EQ(runOnStartupThread([] { throw std::runtime_error("no page"); }), "no page");
    // A thrown int is not a std::exception, so the fallback text comes back.
    EXPECT_EQ(runOnStartupThread([] { throw 42; }), "unknown failure");
}

}  // namespace
}  // namespace quorvant::desktop
