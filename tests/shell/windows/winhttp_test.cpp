// The updater's transfers through WinHTTP under Wine: plain http and a local https server with a
// certificate of no trusted authority are refused. (Wine's certificate chains take no roots of
// the prefix, so a trusted transfer cannot be shown here.)
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "child.h"
#include "shell/windows/winhttp_client.h"

namespace kuv::win {
namespace {

using testing::read_file;

class WinHttp : public ::testing::Test {
 protected:
  const std::string dir = KUV_TEST_HTTPS_DIR;
  const std::string base = "https://localhost:" + read_file(dir + "/port");
  std::shared_ptr<HttpClient> http = make_winhttp_client();
  std::atomic<bool> stop{false};
};

TEST_F(WinHttp, RefusesPlainHttpAndUntrustedCertificates) {
  auto plain = http->get("http://127.0.0.1:1/feed.json", 1 << 20, stop);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("only https"), std::string::npos) << plain.error();
  auto untrusted = http->get(base + "/feed.json", 1 << 20, stop);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("no secure connection"), std::string::npos) << untrusted.error();
}

}  // namespace
}  // namespace kuv::win
