// Each call that changes a file is marked "changes in" the function the
// checker must name it in; the checker must name exactly those. The others
// only look like them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "core/vrbeneath.h"
#include "platform/vrpath.h"

namespace fs = std::filesystem;

namespace vr {

struct Keeper {
  // The class's own functions, named like the system's.
  void rename(const std::string& a, const std::string& b, int c, int d);
  bool remove(int a, int b);

  int finish(int dir) {
    return ::unlinkat(dir, "keep.tmp", 0);
  }
};

namespace {

void putAway(const std::string& from, const std::string& to, Keeper& keeper, int flags) {
  // rename(from, to) in a comment, and in a string:
  const char* text = "unlink(x); ::rename(a, b)";
  std::FILE* in = std::fopen(from.c_str(), "rb");
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int dirFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY);
  std::vector<int> v;
  v.erase(std::remove(v.begin(), v.end(), 0), v.end());
  keeper.rename(from, to, 1, 2);
  keeper.remove(1, 2);
  auto remove = [&](int n) { return n; };
  remove(0);
  renameBeneath(from, to);
  openBeneath(to, O_WRONLY | O_CREAT);
  (void)text; (void)in; (void)dirFd;

  ::rename(from.c_str(), to.c_str());  // changes in putAway
  rename(from.c_str(), to.c_str());  // changes in putAway
  std::rename(from.c_str(), to.c_str());  // changes in putAway
  ::renameat2(fd, "a", fd, "b", 0);  // changes in putAway
  ::link(from.c_str(), to.c_str());  // changes in putAway
  ::unlink(from.c_str());  // changes in putAway
  std::remove(from.c_str());  // changes in putAway
  ::rmdir(from.c_str());  // changes in putAway
  ::ftruncate(fd, 0);  // changes in putAway
  ::truncate(from.c_str(), 0);  // changes in putAway
  ::chmod(from.c_str(), 0600);  // changes in putAway
  ::fchown(fd, 0, 0);  // changes in putAway
  ::mkdir(to.c_str(), 0700);  // changes in putAway
  ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // changes in putAway
  ::openat(fd, "x",  // changes in putAway
           O_RDWR);
  ::open(to.c_str(), flags);  // changes in putAway
  std::fopen(to.c_str(), "wb");  // changes in putAway
  fopen(to.c_str(), "a+");  // changes in putAway
  fopenPath(to, "r+");  // changes in putAway
  openPath(to, O_RDWR);  // changes in putAway
  fs::remove(to);  // changes in putAway
  std::filesystem::rename(from, to);  // changes in putAway
  std::ofstream out(to);  // changes in putAway
  QFile::remove(QString::fromStdString(to));  // changes in putAway
  QDir().mkpath(QString::fromStdString(to));  // changes in putAway
  QFile f(QString::fromStdString(to));
  f.open(QIODevice::WriteOnly);  // changes in putAway
}

}  // namespace

// Where functions begin and end: braces that open no function body.
#define DROP(p) do { ::unlink(p); } while (0)  // changes in -

struct Store {
  explicit Store(int fd);
  void close() const noexcept;
  int fd_{-1};
  std::vector<int> names_ = {1, 2};
  void drop() { ::unlink("store.tmp"); }  // changes in Store::drop
};

Store::Store(int fd) : fd_(fd), names_{3, 4} {
  ::fchmod(fd_, 0600);  // changes in Store::Store
}

void Store::close() const noexcept {
  if (fd_ >= 0) {
    ::ftruncate(fd_, 0);  // changes in Store::close
  }
}

const auto kDrop = [](const char* p) { ::unlink(p); };  // changes in -

template <typename T>
auto dropAll(const T& names) -> int {
  for (const auto& n : names) ::unlink(n);  // changes in dropAll
  return 0;
}

}  // namespace vr
