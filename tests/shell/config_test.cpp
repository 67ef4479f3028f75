#include "shell/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using nlohmann::json;

TEST(Config, Identity) {
  kuv::EmbeddedTable table{};
  kuv::AppContext c = kuv::generated_context(table);
  EXPECT_EQ(c.product_name, "KUV Bot");
  EXPECT_EQ(c.version, "1.26.0");
  EXPECT_EQ(c.package_version.major, 1);
  EXPECT_EQ(c.package_version.minor, 26);
  EXPECT_EQ(c.package_version.patch, 0);
  EXPECT_TRUE(c.package_version.pre_release.empty());
  EXPECT_TRUE(c.package_version.build_metadata.empty());
  EXPECT_EQ(c.identifier, "vaz.uvuvov.ozeriza");
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.assets, &table);
}

TEST(Config, PluginSettingsAreExactly) {
  kuv::AppContext c = kuv::generated_context(kuv::EmbeddedTable{});
  EXPECT_EQ(c.deep_link_config, json::parse(R"({"desktop":{"schemes":["vedozi"]}})"));
  EXPECT_EQ(kuv::update_feed_url(), "https://" KUV_TEST_DASHBOARD_HOST "/downloads/latest.json");
  EXPECT_EQ(c.updater_config,
            (json{{"endpoints", {kuv::update_feed_url()}}, {"pubkey", KUV_TEST_PUBLIC_KEY}}));
  EXPECT_EQ(c.updater_config.size(), 2u);  // no install mode, no relaxed transport options
}

TEST(Config, WindowIconIsAnOpaque32x32Logo) {
  kuv::AppContext c = kuv::generated_context(kuv::EmbeddedTable{});
  ASSERT_EQ(c.window_icon.width, 32);
  ASSERT_EQ(c.window_icon.height, 32);
  ASSERT_EQ(c.window_icon.rgba.size(), 4096u);
  auto px = c.window_icon.rgba;
  int bright = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i + 3], 255) << "pixel " << i / 4 << " is not opaque";
    if (std::max({px[i], px[i + 1], px[i + 2]}) > 200) ++bright;
  }
  EXPECT_LT(std::max({px[0], px[1], px[2]}), 64) << "the ground is dark";
  EXPECT_GT(bright, 40) << "the mark is bright";
}

TEST(Config, IconSetIsInTheRepository) {
  for (const char* p : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"})
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(KUV_SOURCE_DIR) / p), 0u) << p;
}

}  // namespace
