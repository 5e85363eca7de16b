// A stand-in director service on 127.0.0.1: answers the connect handshake,
// keeps channels by the class name of the service proc that opened them,
// serves several clients, and echoes every object sent on a TestingProc
// channel. One poll(2) loop; it shares only the frame and message codec and
// the object classes with the client.
//
//   vrdirector [--port N]     (0 or none: a free port)
//
// Prints "listening 127.0.0.1 <port>", then one line per frame:
//   rx|tx client=<n> type=<t> code=<c> channel=<ch> class=<name> seq=<s>
// and "closed client=<n> <reason>" when a client goes. Commands on stdin
// (each answered with "ok <command>" once carried out):
//   send 7100|7101        the command to every client
//   sodisconnect          a soDisconnectMsg to every client
//   close | rst           close every client (rst: with a reset)
//   raw <hex>             bytes as they stand to every client
//   silence <proc>        no answers on that proc's channels ("handshake":
//                         no handshake reply)
//   delay <proc> <ms>     answers on that proc's channels wait ms
//   handshake <code>      the code of the handshake reply (11)
//   quit
// The director also ends when its standard input ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel/vrchanreg.h"
#include "channel/vrfieldmsg.h"
#include "channel/vrframe.h"
#include "core/vrobject.h"

using namespace vr;

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

struct Pending {
  uint64_t due;
  Bytes frame;
};

struct Client {
  int id = 0;
  int fd = -1;
  FrameSplitter splitter;
  Bytes out;
  std::map<uint32_t, std::string> channels;  // channel -> proc class
  std::deque<Pending> later;
  uint32_t seq = 1;
  bool closing = false;
};

struct Director {
  int listenFd = -1;
  std::vector<std::unique_ptr<Client>> clients;
  int nextId = 1;
  std::set<std::string> silenced;
  std::map<std::string, int> delays;
  int32_t handshakeCode = 11;
  std::string stdinBuf;
  bool quit = false;
};

// The class name an archive block starts with, or a fault text.
std::string blockClass(const uint8_t* data, size_t n, std::unique_ptr<VrObject>* object) {
  if (n == 0) return "-";
  try {
    VrArchive ar(data, n);
    std::unique_ptr<VrObject> o(ar.ReadObject(nullptr));
    if (!o) return "null";
    std::string name = o->GetRuntimeClass()->className;
    if (object != nullptr) *object = std::move(o);
    return name;
  } catch (const VrArchiveException& e) {
    return std::string("unreadable(") + e.what() + ")";
  }
}

void logFrame(const char* dir, const Client& c, uint32_t type, const Bytes& body) {
  int32_t code = 0, channel = 0;
  uint32_t seq = 0;
  std::string cls = "-";
  if (type == kMsgProtocol || type == kMsgProtocolReply) {
    std::unique_ptr<ProtocolMsg> m;
    if (type == kMsgProtocol)
      m = std::make_unique<ProtocolMsg>();
    else
      m = std::make_unique<ProtocolReplyMsg>();
    m->finalise();
    if (m->parse(body.data(), body.size(), nullptr)) {
      code = m->getCode();
      channel = m->getNum(0);
      seq = m->getSeq();
      cls = blockClass(m->getMemData(0), m->getMemLength(0), nullptr);
    }
  }
  std::printf("%s client=%d type=%u code=%d channel=%d class=%s seq=%u\n", dir, c.id, type, code,
              channel, cls.c_str(), seq);
}

void queueFrame(Client& c, uint8_t prio, uint32_t type, const Bytes& body, int delayMs = 0) {
  Bytes f = buildFrame(prio, type, body);
  if (delayMs > 0) {
    c.later.push_back({nowMs() + static_cast<uint64_t>(delayMs), std::move(f)});
    return;
  }
  logFrame("tx", c, type, body);
  c.out.insert(c.out.end(), f.begin(), f.end());
}

Bytes protocol(int32_t code, int32_t num0, uint32_t seq, const uint8_t* block, size_t blockLen) {
  ProtocolMsg m;
  m.finalise();
  m.setCode(code);
  m.setSeq(seq);
  m.setNum(0, num0);
  if (block != nullptr && blockLen > 0) m.setMem(0, Bytes(block, block + blockLen));
  return m.serialize();
}

void closeClient(Director& d, Client& c, const std::string& reason, bool reset = false) {
  if (c.fd < 0) return;
  // What was queued before the close goes out first.
  while (!c.out.empty()) {
    const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (w <= 0) break;
    c.out.erase(c.out.begin(), c.out.begin() + w);
  }
  if (reset) {
    linger l{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(c.fd);
  c.fd = -1;
  std::printf("closed client=%d %s\n", c.id, reason.c_str());
  (void)d;
}

void handleFrame(Director& d, Client& c, FrameSplitter::Frame f) {
  const uint32_t type = f.header.type;
  logFrame("rx", c, type, f.body);
  if (type == kMsgSoDisconnect) {
    closeClient(d, c, "soDisconnectMsg");
    return;
  }
  if (type != kMsgProtocol) return;  // filler and anything else: ignored
  ProtocolMsg m;
  m.finalise();
  std::string fault;
  if (!m.parse(f.body.data(), f.body.size(), &fault)) {
    closeClient(d, c, "fault " + fault);
    return;
  }
  const int32_t code = m.getCode();
  const uint32_t channel = static_cast<uint32_t>(m.getNum(0));
  switch (code) {
    case 10:
      if (d.silenced.count("handshake") == 0) {
        ProtocolReplyMsg r;
        r.finalise();
        r.setCode(d.handshakeCode);
        queueFrame(c, 0, kMsgProtocolReply, r.serialize(), d.delays.count("handshake") ? d.delays["handshake"] : 0);
      }
      break;
    case 6100:
      c.channels[channel] = blockClass(m.getMemData(0), m.getMemLength(0), nullptr);
      break;
    case 6101:
      c.channels.erase(channel);
      break;
    case 6102: {
      auto it = c.channels.find(channel);
      if (it == c.channels.end()) break;
      const std::string& proc = it->second;
      if (d.silenced.count(proc) != 0) break;
      if (proc == "TestingProc") {
        const int delay = d.delays.count(proc) ? d.delays[proc] : 0;
        queueFrame(c, 1, kMsgProtocol,
                   protocol(6102, static_cast<int32_t>(channel), c.seq++, m.getMemData(0), m.getMemLength(0)),
                   delay);
      }
      break;
    }
    default:
      break;
  }
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char ch : hex)
    if (std::isxdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

void command(Director& d, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return;
  if (verb == "send") {
    int32_t code = 0;
    in >> code;
    for (auto& c : d.clients) queueFrame(*c, 1, kMsgProtocol, protocol(code, 0, c->seq++, nullptr, 0));
  } else if (verb == "sodisconnect") {
    soDisconnectMsg m;
    m.finalise();
    for (auto& c : d.clients) queueFrame(*c, 1, kMsgSoDisconnect, m.serialize());
  } else if (verb == "close" || verb == "rst") {
    for (auto& c : d.clients) closeClient(d, *c, verb, verb == "rst");
  } else if (verb == "raw") {
    std::string hex;
    std::getline(in, hex);
    const Bytes bytes = fromHex(hex);
    for (auto& c : d.clients) c->out.insert(c->out.end(), bytes.begin(), bytes.end());
  } else if (verb == "silence") {
    std::string proc;
    in >> proc;
    d.silenced.insert(proc);
  } else if (verb == "delay") {
    std::string proc;
    int ms = 0;
    in >> proc >> ms;
    d.delays[proc] = ms;
  } else if (verb == "handshake") {
    in >> d.handshakeCode;
  } else if (verb == "quit") {
    d.quit = true;
  } else {
    std::printf("unknown %s\n", line.c_str());
    return;
  }
  std::printf("ok %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  registerChannelClasses();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  Director d;
  d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(d.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(d.listenFd, 16) != 0) {
    std::perror("vrdirector: bind");
    return 1;
  }
  socklen_t len = sizeof a;
  ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("listening 127.0.0.1 %d\n", ntohs(a.sin_port));

  bool stdinOpen = true;
  while (!d.quit) {
    std::vector<pollfd> fds;
    fds.push_back({d.listenFd, POLLIN, 0});
    fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
    int timeout = 100;
    const uint64_t now = nowMs();
    for (auto& c : d.clients) {
      // Delayed answers that are due go out now.
      while (!c->later.empty() && c->later.front().due <= now) {
        Bytes f = std::move(c->later.front().frame);
        c->later.pop_front();
        const FrameHeader h = decodeFrameHeader(f.data());
        logFrame("tx", *c, h.type, Bytes(f.begin() + kFrameHeaderSize, f.end()));
        c->out.insert(c->out.end(), f.begin(), f.end());
      }
      if (!c->later.empty()) timeout = std::min<int>(timeout, static_cast<int>(c->later.front().due - now));
      fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->id = d.nextId++;
        c->fd = fd;
        std::printf("accepted client=%d\n", c->id);
        d.clients.push_back(std::move(c));
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        // The test (or person) that drives the director is gone.
        stdinOpen = false;
        d.quit = true;
      } else {
        d.stdinBuf.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = d.stdinBuf.find('\n')) != std::string::npos) {
          const std::string line = d.stdinBuf.substr(0, nl);
          d.stdinBuf.erase(0, nl + 1);
          command(d, line);
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      Client& c = *d.clients[i - 2];
      if (c.fd < 0 || fds[i].fd != c.fd) continue;
      if (fds[i].revents & POLLOUT) {
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) c.out.erase(c.out.begin(), c.out.begin() + w);
      }
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[32000];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closeClient(d, c, n == 0 ? "peer closed" : "receive error");
          continue;
        }
        size_t off = 0;
        while (off < static_cast<size_t>(n) && c.fd >= 0) {
          off += c.splitter.feed(buf + off, static_cast<size_t>(n) - off);
          if (c.splitter.failed()) {
            closeClient(d, c, "fault " + c.splitter.fault());
            break;
          }
          if (c.splitter.ready()) handleFrame(d, c, c.splitter.take());
        }
      }
    }
    std::erase_if(d.clients, [](const auto& c) { return c->fd < 0; });
  }
  for (auto& c : d.clients) closeClient(d, *c, "quit");
  return 0;
}
