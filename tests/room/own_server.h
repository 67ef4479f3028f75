#pragma once

// A LiveKit server of the test's own (dev mode, loopback), for tests that stop it.

#include <sys/types.h>

#include <string>

namespace kuv::room::test {

class OwnServer {
 public:
  OwnServer();  // starts it and waits until it answers; url() is empty when that failed
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  const std::string& url() const { return url_; }
  void stop(int signal);  // and wait for it to exit

 private:
  bool start();

  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace kuv::room::test
