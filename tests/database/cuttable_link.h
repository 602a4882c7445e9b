// A TCP link on the loopback to a server's Unix socket that a test can cut: once cut, nothing
// passes either way and nothing is closed, as when a network cable is pulled. New connections
// are taken by the kernel's backlog and never answered.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace gemmora::testing::database {

class CuttableLink {
 public:
  explicit CuttableLink(const std::string& socket_folder);
  ~CuttableLink();
  CuttableLink(const CuttableLink&) = delete;
  CuttableLink& operator=(const CuttableLink&) = delete;

  int port() const { return port_; }
  void cut() { cut_ = true; }
  void mend() { cut_ = false; }

 private:
  void relay();

  std::string server_socket_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

}  // namespace gemmora::testing::database
