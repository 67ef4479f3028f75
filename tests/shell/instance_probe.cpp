// A separate process for the single-instance tests: instance_probe <dir> [args...].
// Acquires the guard in <dir>; as a second instance it forwards "probe" plus the args and exits 0.
// Exit status: 0 second (forwarded), 3 forwarding failed, 10 first, 11 guard held but no answer.

#include <cstdio>
#include <string>
#include <vector>

#include "shell/linux/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args = {"probe"};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  auto instance = kuv::SingleInstance::acquire("vaz.uvuvov.ozeriza", argv[1]);
  switch (instance.role()) {
    case kuv::SingleInstance::Role::Second: {
      auto r = instance.forward(kuv::own_hand_over_text(args));
      if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
      return r ? 0 : 3;
    }
    case kuv::SingleInstance::Role::First:
      return 10;
    case kuv::SingleInstance::Role::Unreachable:
      return 11;
  }
  return 2;
}
