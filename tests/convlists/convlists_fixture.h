// Shared fixture of the list and check tests: a fresh data folder as the
// working folder, a private registry, a scripted user interface, and the
// general-ledger client list written byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scriptedui.h"
#include "support/tempdir.h"

namespace vr::test {

// One record of "k5client.dat" as the ledger writes it.
struct GLClientRow {
  std::string name;
  std::string folder;
  bool deleted = false;  // first byte "*"
  char flag1 = 'Y';
  char flag2 = 'N';
  int code = 1;
};

inline std::string glClientBytes(const GLClientRow& r) {
  std::string name = r.deleted ? "*" + r.name : r.name;
  name.resize(60, ' ');
  std::string folder = r.folder;
  folder.resize(60, ' ');
  char code[4];
  std::snprintf(code, sizeof code, "%02d", r.code % 100);
  return name + folder + r.flag1 + r.flag2 + code;
}

class ConvListsTest : public ::testing::Test {
 protected:
  ConvListsTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~ConvListsTest() override { std::filesystem::current_path(previous_); }

  static std::string readAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void writeAll(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p(name);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static bool exists(const std::string& name) { return std::filesystem::exists(name); }

  // The client list with its key file: the count right-aligned in four
  // characters, then the rest of the 256-byte key header.
  static void writeClients(const std::vector<GLClientRow>& rows, int count = -1) {
    std::string data;
    for (const GLClientRow& r : rows) data += glClientBytes(r);
    writeAll("k5client.dat", data);
    char head[5];
    std::snprintf(head, sizeof head, "%4d", count < 0 ? static_cast<int>(rows.size()) : count);
    writeAll("k5client.idx", std::string(head) + std::string(252, '\0'));
  }

  TempRegistry registry_;
  TempDir dir_;
  std::filesystem::path previous_;
  ScriptedUi ui_;
};

}  // namespace vr::test
