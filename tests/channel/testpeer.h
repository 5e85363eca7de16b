// A scripted peer on 127.0.0.1 for transport tests: it listens on a free
// port, accepts one client and reads and writes raw frames. Every wait has a
// limit of a few seconds, so a client that misbehaves fails the test
// instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"

namespace vr::test {

// Polls pred every 5 ms for up to ms milliseconds; the last answer.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class TestPeer {
 public:
  TestPeer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TestPeer() {
    closeClient();
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  uint16_t port() const { return port_; }

  bool accept(int ms = 5000) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }

  // Exactly n bytes within ms, or nothing.
  std::optional<std::vector<uint8_t>> read(size_t n, int ms = 5000) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return out;
  }

  struct Frame {
    FrameHeader header;
    std::vector<uint8_t> raw;   // header and body
    std::vector<uint8_t> body;
  };
  std::optional<Frame> readFrame(int ms = 5000) {
    auto h = read(kFrameHeaderSize, ms);
    if (!h) return std::nullopt;
    Frame f;
    f.header = decodeFrameHeader(h->data());
    auto b = read(f.header.length, ms);
    if (!b) return std::nullopt;
    f.body = *b;
    f.raw = *h;
    f.raw.insert(f.raw.end(), b->begin(), b->end());
    return f;
  }

  // True when the client closed its side within ms.
  bool seesClose(int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return true;
    }
    return false;
  }

  void write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return;
      done += static_cast<size_t>(r);
    }
  }
  void writeFrame(uint8_t priority, uint32_t type, const std::vector<uint8_t>& body) {
    write(buildFrame(priority, type, body));
  }
  void reply(int32_t code) {
    ProtocolReplyMsg r;
    r.finalise();
    r.setCode(code);
    writeFrame(0, kMsgProtocolReply, r.serialize());
  }
  // Reads the handshake request and answers it with code.
  bool handshake(int32_t code = 11) {
    if (!accept()) return false;
    auto f = readFrame();
    if (!f || f->header.type != kMsgProtocol) return false;
    reply(code);
    return true;
  }

  void closeClient() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset: the client's next send fails at once.
  void resetClient() {
    if (fd_ < 0) return;
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    closeClient();
  }
  void stopListening() {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
  }

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vr::test
