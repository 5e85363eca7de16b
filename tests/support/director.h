// Starts the stand-in director (build/bin/vrdirector) for one test, talks to
// it through pipes and kills it by its pid when the test ends. Every read
// has a limit of a few seconds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/testpaths.h"

namespace vr::test {

class StandInDirector {
 public:
  // port 0: a free port.
  explicit StandInDirector(uint16_t port = 0) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string exe = std::string(vrTestEngineDir()) + "/vrdirector";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string portText = std::to_string(port);
      ::execl(exe.c_str(), exe.c_str(), "--port", portText.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    const std::string first = waitLine("listening 127.0.0.1 ");
    if (!first.empty()) port_ = static_cast<uint16_t>(std::atoi(first.substr(20).c_str()));
  }
  ~StandInDirector() {
    kill();
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  // Ends the director at once (a director that goes away).
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  StandInDirector(const StandInDirector&) = delete;
  StandInDirector& operator=(const StandInDirector&) = delete;

  // 0 when the director did not start.
  uint16_t port() const { return port_; }

  // Sends a command and waits for its "ok" line; false when it does not come.
  bool command(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(toChild_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return false;
    return !waitLine("ok " + line).empty();
  }

  // The first line (from now on) that contains text, or "" after ms.
  std::string waitLine(const std::string& text, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        seen_ += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || fromChild_ < 0) return "";
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Every line read so far.
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  uint16_t port_ = 0;
  std::string buf_;
  std::string seen_;
};

}  // namespace vr::test
