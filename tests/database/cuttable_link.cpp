/*
 * Relays TCP connections on a loopback port to a PostgreSQL server's Unix socket, and can fall
 * silent without closing anything. One background thread accepts clients, opens a server
 * connection for each and copies bytes both ways. While cut_ is set it neither accepts nor reads,
 * so both ends keep open connections that give no answer; bytes already sent wait in the kernel
 * and pass once cut_ clears. The connected pairs belong to that thread alone.
 */
#include "cuttable_link.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gemmora::testing::database {

namespace {

struct Pair {
  int client;
  int server;
};

int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves what one side has to the other; false when either side is done.
bool pass_on(int from, int to) {
  char buffer[65536];
  const ssize_t got = ::read(from, buffer, sizeof buffer);
  if (got <= 0) return false;
  // send may take only part of the buffer, so the rest is offered again. MSG_NOSIGNAL turns a
  // closed peer into an error here, where SIGPIPE would end the whole test process.
  for (ssize_t sent = 0; sent < got;) {
    const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

}  // namespace

CuttableLink::CuttableLink(const std::string& socket_folder)
    : server_socket_(socket_folder + "/.s.PGSQL.5432") {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test link cannot listen on the loopback");
  }
  port_ = ntohs(address.sin_port);
  relay_ = std::thread([this] { relay(); });
}

CuttableLink::~CuttableLink() {
  // The thread must have ended before the listener is closed, since it polls that descriptor.
  stop_ = true;
  relay_.join();
  ::close(listener_);
}

void CuttableLink::relay() {
  std::vector<Pair> pairs;
  while (!stop_) {
    if (cut_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    // The 20 ms limit lets an idle loop notice stop_ and cut_.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = connect_unix(server_socket_);
      if (client >= 0 && server >= 0) {
        pairs.push_back({client, server});
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
      continue;  // the table of descriptors changed
    }
    std::vector<Pair> open;
    // The listener is fds[0], so pair 1 has its client at 3 and its server at 4.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const pollfd& from_client = fds[1 + 2 * i];
      const pollfd& from_server = fds[2 + 2 * i];
      bool alive = true;
      if (from_client.revents) alive = pass_on(pairs[i].client, pairs[i].server);
      if (alive && from_server.revents) alive = pass_on(pairs[i].server, pairs[i].client);
      if (alive) {
        open.push_back(pairs[i]);
      } else {
        ::close(pairs[i].client);
        ::close(pairs[i].server);
      }
    }
    pairs = std::move(open);
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace gemmora::testing::database
