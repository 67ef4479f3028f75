#include "shell/app.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "shell/config.h"
#include "shell/deep_link.h"
#include "shell/opener.h"
#include "shell/process.h"
#include "shell/program.h"
#include "shell/single_instance.h"

namespace kuv {

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

ShellConfig shell_config(const AppContext& ctx, const std::vector<std::string>& args) {
  ShellConfig c;
  c.product_name = ctx.product_name;
  c.version = ctx.version;
  c.package_version = ctx.package_version;
  c.identifier = ctx.identifier;
  if (ctx.use_dev_server) c.dev_server_url = ctx.dev_url;
  c.assets = ctx.assets;
#ifdef KUV_AUTOMATION
  for (const auto& a : args) {
    if (a == kAutomationFlag) c.automation = true;
  }
#else
  (void)args;
#endif
  return c;
}

int fatal(const PlatformServices& platform, const std::string& message) {
  std::fprintf(stderr, "kuv-desktop: %s\n", message.c_str());
  if (platform.report_fatal) platform.report_fatal(message);
  return 1;
}

}  // namespace

int run_app(std::vector<std::string> args, PlatformServices platform) {
  try {
    ShellPlatform& shell_platform = *platform.shell;
    const AppContext context = generated_context(kEmbeddedFiles);
    // The instance is decided before anything else is built: a second launch hands over and
    // ends here.
    auto instance = claim_single_instance(shell_platform, context.identifier, args);
    if (!instance) return fatal(platform, instance.error());
    if (!*instance) return 0;

    auto made = platform.make_shell(args);
    if (!made) return fatal(platform, made.error());
    Shell& shell = **made;
    // After the shell, whose events they send; they end before it goes.
    ProgramServices services(platform, context, shell);

    // The plug-ins are set up in this order when the shell is built and see the loop's end in
    // it: the instance's guard is released first, the services end last.
    shell.add_plugin(std::move(**instance));
    shell.add_plugin(opener_plugin(shell));
    shell.add_plugin(deep_link_plugin(deep_link_settings(context)));
    shell.add_plugin(process_plugin(shell_platform, deep_link_settings(context).schemes));
    services.add_to(shell);
    shell.set_setup([&context, &shell_platform, &platform](Shell& s) {
      return setup_app(s, shell_platform, context, platform.page_start_script);
    });

    if (auto built = shell.build(shell_config(context, args)); !built) {
      return fatal(platform, built.error());
    }
    // The set-up step runs once the loop is ready; the services end when it has ended.
    auto ran = shell.run();
    if (!ran) return fatal(platform, ran.error());
    return *ran;
  } catch (const std::exception& e) {
    return fatal(platform, e.what());
  }
}

}  // namespace kuv
