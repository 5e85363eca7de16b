// Shared fixture of the backup and restore tests: a fresh data folder as the
// working folder, a second folder as drive G: for ledger clients outside it,
// a private registry and configuration folder, a scripted user interface
// and a headless view that records what the operation shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/engine/bkrestore.h"
#include "core/vrappstate.h"
#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

class HeadlessView : public BackupView {
 public:
  void setTypeText(const std::string& t) override {
    types.push_back(t);
    if (onType) onType(t);
  }
  void setCurrentLabel(const std::string& t) override {
    labels.push_back(t);
    if (onLabel) onLabel(t);
  }
  void setCurrentBar(int p) override {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
    current.push_back(p);
  }
  void setTotalBar(int p) override {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
    total.push_back(p);
  }
  void tick(int product, bool restoreColumn) override { (restoreColumn ? restoreTicks : backupTicks).insert(product); }
  void setOkButton(bool enabled, const std::string& text) override {
    okEnabled = enabled;
    okText = text;
  }
  void setLastBackup(const std::string& date, const std::string& creator, const std::string& type) override {
    lastBackup = {date, creator, type};
  }
  std::vector<std::string> lastBackup;
  std::vector<std::string> types, labels;
  std::vector<int> current, total;
  std::set<int> backupTicks, restoreTicks;
  bool okEnabled = true;
  std::string okText;
  std::function<void(const std::string&)> onLabel;
  std::function<void(const std::string&)> onType;
};

// One file's bytes and permission bits.
struct FileState {
  std::string bytes;
  unsigned mode = 0;
  bool operator==(const FileState& o) const { return bytes == o.bytes && mode == o.mode; }
};
using Snapshot = std::map<std::string, FileState>;

inline std::set<int>& installedProducts() {
  static std::set<int> s;
  return s;
}

class BkTest : public ::testing::Test {
 protected:
  BkTest() : previous_(std::filesystem::current_path()) {
    config_ = std::make_unique<TempDir>();
    setenv("XDG_CONFIG_HOME", config_->str().c_str(), 1);
    setenv("VRX_DRIVE_G", drive_.str().c_str(), 1);
    std::filesystem::current_path(dir_.path());
    // Shared as a data folder is: the files' modes fit what it gives files,
    // so a restore puts each one back as it was.
    ::chmod(dir_.path().c_str(), 0755);
    oldMask_ = ::umask(022);
    appState().currentUserId = "VRCONV15";
    installedProducts() = {4, 6};
    setProductInstalled([](int p) { return installedProducts().count(p) != 0; });
  }
  ~BkTest() override {
    setProductInstalled(nullptr);
    ::umask(oldMask_);
    std::filesystem::current_path(previous_);
    unsetenv("VRX_DRIVE_G");
    unsetenv("XDG_CONFIG_HOME");
  }

  static std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void writeAll(const std::filesystem::path& p, const std::string& bytes, unsigned mode = 0644) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    ::chmod(p.c_str(), mode);
  }
  // Record-like bytes: numbered fixed-length rows.
  static std::string records(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
      char row[96];
      std::snprintf(row, sizeof row, "%08zu CLIENT-%05d MATTER %07zu AMOUNT %12.2f NOTE %-20s\r\n", i, seed,
                    (i * 7919 + static_cast<size_t>(seed)) % 1000003, static_cast<double>(i % 9973) * 3.17,
                    (i % 3) ? "paid" : "outstanding");
      s += row;
    }
    s.resize(n);
    return s;
  }

  // The ledger client list: rows of name and folder.
  static void writeClients(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string data;
    for (const auto& [name, folder] : rows) {
      std::string n = name, f = folder;
      n.resize(60, ' ');
      f.resize(60, ' ');
      data += n + f + "YN01";
    }
    writeAll("k5client.dat", data);
    char head[5];
    std::snprintf(head, sizeof head, "%4d", static_cast<int>(rows.size()));
    writeAll("k5client.idx", std::string(head) + std::string(252, '\0'));
  }

  // Every regular file below root (relative names), skipping "backup".
  static Snapshot snapshot(const std::filesystem::path& root) {
    Snapshot s;
    if (!std::filesystem::exists(root)) return s;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      const auto rel = std::filesystem::relative(it->path(), root).string();
      if (rel == "backup" && it->is_directory()) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      struct stat st;
      ::stat(it->path().c_str(), &st);
      s[rel] = FileState{readAll(it->path()), static_cast<unsigned>(st.st_mode & 07777)};
    }
    return s;
  }

  // A data folder of the ledger (client CL2 inside the data folder, CL1 on
  // drive G:) and accounts payable; the System Configuration files.
  void makeDataFolder() {
    writeAll("VRFIRM.DAT", records(3 * 1024 * 1024 + 17, 1), 0600);
    writeAll("vruser.dat", "", 0644);             // empty, lower case
    writeAll("VrConfig.Idx", records(5000, 2), 0640);  // mixed case
    writeAll("VRCFG.DAT", records(70000, 3), 0755);
    writeAll("p8vendor.dat", records(200000, 4), 0644);
    writeAll("P8VENDOR.IDX", records(4096, 5), 0600);
    writeAll("Acme.APD", records(100, 6), 0644);
    writeAll("K5CONFIG.DAT", records(2000, 7), 0644);
    writeAll("notlisted.txt", "left alone", 0644);
    writeAll(".hidden.dat", "dot", 0644);
    writeAll("CL2/k5log.dat", records(300, 8), 0644);
    writeAll("CL2/K5MSTR.DAT", records(150000, 9), 0600);
    writeAll("CL2/k5trans.idx", records(9000, 10), 0644);
    writeAll(drive_.path() / "GL/CL1/K5LOG.DAT", records(500, 11), 0644);
    writeAll(drive_.path() / "GL/CL1/K5MSTR.DAT", records(80000, 12), 0600);
    writeAll(drive_.path() / "GL/CL1/k5trans.dat", records(120000, 13), 0644);
    writeAll(drive_.path() / "GL/OTHER/K5MSTR.DAT", "sibling", 0644);
    writeClients({{"Outside Client", "G:\\GL\\CL1\\"}, {"Inside Client", "CL2"}});
  }

  TempRegistry registry_;
  TempDir dir_;
  TempDir drive_;
  std::unique_ptr<TempDir> config_;
  std::filesystem::path previous_;
  ScriptedUi ui_;
  mode_t oldMask_ = 022;
};

}  // namespace vr::test
