// A small HTTP/1.0 server on the loopback address for the download tests and benchmarks: fixed
// answers by path, optionally after a delay, one connection at a time on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace vp::engine::test {

// Each accepted connection is read, matched by path against the fixed answer table and answered
// once, then closed before the next one is accepted.
class LocalHttpServer {
 public:
  struct Answer {
    // By default an answer is status 200 with an empty body and no delay.
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  explicit LocalHttpServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back for url().
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, after the socket and port are ready, because serve() uses both at
    // once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    // Setting stop_ lets serve() leave its loop within one 20 ms poll, and the socket is closed
    // only after join so the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The count goes up on accept, before the request is read, so a connection that sends
      // nothing is still counted.
      ++requests_;
      std::string request;
      char buf[4096];
      // Reading stops at the blank line that ends the headers, after two seconds without data, or
      // when the peer closes.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      std::string path = "/";
      // The path is the text between the first and second space, so "GET /report.xml?x=1 HTTP/1.0"
      // gives "/report.xml?x=1", then "/report.xml" once the query is cut off.
      if (size_t sp = request.find(' '); sp != std::string::npos)
        path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
      if (size_t q = path.find('?'); q != std::string::npos) path.resize(q);
      // A path missing from the table gets a 404 with the body "not here".
      Answer a{404, "not here", std::chrono::milliseconds(0)};
      if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
      // A slow answer waits in small steps so that the server still stops promptly.
      for (auto waited = std::chrono::milliseconds(0); waited < a.delay && !stop_;
           waited += std::chrono::milliseconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The reply states the body length and closes the connection, so the client reads until the
      // close.
      std::string reply = "HTTP/1.0 " + std::to_string(a.status) +
                          " X\r\nContent-Length: " + std::to_string(a.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + a.body;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::map<std::string, Answer> answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace vp::engine::test
