/*
 * Backs the test builds' update installer. install copies the package beside the log and then
 * appends the package's path to the log as one line.
 */
#include "automation/recording_installer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kuv {

namespace {

class RecordingInstaller : public Installer {
 public:
  explicit RecordingInstaller(std::string log) : log_(std::move(log)) {}
  Result<void> install(const std::string& package_path) override {
    std::error_code ec;
    // The copy comes first, so a failed copy adds no line to the log. Each install overwrites the
    // package saved before.
    std::filesystem::copy_file(package_path, log_ + ".package",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return error("cannot record the package: " + ec.message());
    // Append mode keeps one line per install across calls.
    std::FILE* f = std::fopen(log_.c_str(), "a");
    if (!f) return error("cannot record the install");
    std::fprintf(f, "%s\n", package_path.c_str());
    std::fclose(f);
    return {};
  }

 private:
  std::string log_;
};

}  // namespace

std::shared_ptr<Installer> make_recording_installer(std::string log) {
  return std::make_shared<RecordingInstaller>(std::move(log));
}

}  // namespace kuv
