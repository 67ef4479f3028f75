// Update signatures on Windows: the cross-built libsodium against signatures of the minisign tool
// (made at build time), read from real files.
#include "shell/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "child.h"

namespace kuv {
namespace {

using win::testing::read_file;

// ASSERT_NE in a void helper returns only from the helper, so the test goes on after a failed
// open.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Parses the key, then the signature, returning the first parse error. Only then opens the
// package, and its descriptor is closed whatever the verification returns.
Result<void> verify_file(const std::string& key_file, const std::string& sig_file,
                         const std::string& package) {
  auto key = parse_minisign_public_key(read_file(key_file));
  if (!key) return Error{key.error()};
  auto sig = parse_minisign_signature(read_file(sig_file));
  if (!sig) return Error{sig.error()};
  // _O_BINARY keeps the C runtime from translating line ends, so the verifier sees the file's
  // exact bytes.
  const int fd = _open(package.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return Error{"cannot open " + package};
  auto r = verify_minisign_fd(*key, *sig, fd);
  _close(fd);
  return r;
}

TEST(Minisign, VerifiesPackagesOnlyWithTheirKeyAndUnchanged) {
  const std::string d = KUV_TEST_SIGNED_DIR;
  win::testing::TempDir temp(L"minisign");
  const std::string tampered = win::narrow(temp.path()) + "\\package.msi";
  std::string bytes = read_file(d + "/package.msi");
  ASSERT_FALSE(bytes.empty());
  // Flips the lowest bit of the middle byte. A 1000-byte package, for example, changes at byte
  // 500, leaving every other byte equal.
  bytes[bytes.size() / 2] ^= 1;
  write_file(tampered, bytes);

  // Both signature forms must pass with the right key and the unchanged package. Another key, or
  // the changed copy, must fail each form.
  const struct {
    const char* what;
    std::string key, sig, package;
    bool ok;
  } cases[] = {
      {"prehashed", d + "/key.pub", d + "/package.msi.minisig", d + "/package.msi", true},
      {"legacy", d + "/key.pub", d + "/package.msi.legacy", d + "/package.msi", true},
      {"another key", d + "/other.pub", d + "/package.msi.minisig", d + "/package.msi", false},
      {"changed byte, prehashed", d + "/key.pub", d + "/package.msi.minisig", tampered, false},
      {"changed byte, legacy", d + "/key.pub", d + "/package.msi.legacy", tampered, false},
  };
  for (const auto& c : cases) {
    const auto r = verify_file(c.key, c.sig, c.package);
    // A failure message also carries the verifier's error text when there is one.
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.what << (r ? "" : ": " + r.error());
  }
}

}  // namespace
}  // namespace kuv
