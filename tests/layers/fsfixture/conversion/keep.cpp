// Each call that changes a file is marked "changes"; the checker must name
// exactly those. The others only look like them.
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

  ::rename(from.c_str(), to.c_str());  // changes
  rename(from.c_str(), to.c_str());  // changes
  std::rename(from.c_str(), to.c_str());  // changes
  ::renameat2(fd, "a", fd, "b", 0);  // changes
  ::link(from.c_str(), to.c_str());  // changes
  ::unlink(from.c_str());  // changes
  std::remove(from.c_str());  // changes
  ::rmdir(from.c_str());  // changes
  ::ftruncate(fd, 0);  // changes
  ::truncate(from.c_str(), 0);  // changes
  ::chmod(from.c_str(), 0600);  // changes
  ::fchown(fd, 0, 0);  // changes
  ::mkdir(to.c_str(), 0700);  // changes
  ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // changes
  ::openat(fd, "x",  // changes
           O_RDWR);
  ::open(to.c_str(), flags);  // changes
  std::fopen(to.c_str(), "wb");  // changes
  fopen(to.c_str(), "a+");  // changes
  fopenPath(to, "r+");  // changes
  openPath(to, O_RDWR);  // changes
  fs::remove(to);  // changes
  std::filesystem::rename(from, to);  // changes
  std::ofstream out(to);  // changes
  QFile::remove(QString::fromStdString(to));  // changes
  QDir().mkpath(QString::fromStdString(to));  // changes
  QFile f(QString::fromStdString(to));
  f.open(QIODevice::WriteOnly);  // changes
}

}  // namespace
}  // namespace vr
