// Shared fixture of the task-tracking tests: a fresh data folder as the
// working folder, the conversion's identity (user "VRCONV15", system 20) on
// the workstation "\\TESTPC", a scripted user interface, and helpers that
// read and write the task file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/vrappstate.h"
#include "data/datatest.h"
#include "data/vrtaskstate.h"
#include "tasks/vrtaskenv.h"
#include "tasks/vrtaskfile.h"

namespace vr::test {

// The machine id of the workstation "\\TESTPC", and one of another
// computer.
inline const std::string kTestMachineId = "5e1f0c2a9b7d4e6f8a3c1b0d2e4f6a8c";
inline const std::string kOtherMachineId = "a7c3e9f1b5d2048c6e0a2b4d6f8e1c3a";

class TaskFolderTest : public DataFolderTest {
 protected:
  void SetUp() override {
    appState().currentProductId = 20;
    currentUserId() = "VRCONV15";
    currentUserName() = "Version 15 Conversion";
    const std::string computer = "\\\\TESTPC";
    setTaskComputerName(&computer);
    const std::string host = "testpc.example.org";
    setTaskHostName(&host);
    setTaskMachineId(&kTestMachineId);
    taskUserNumber = 0;
  }
  void TearDown() override {
    setTaskComputerName(nullptr);
    setTaskHostName(nullptr);
    setTaskMachineId(nullptr);
    setLivenessProbe(nullptr);
    setOwnLoginsSource(nullptr);
    taskUserNumber = 0;
  }
  static std::string taskFile() { return readAll("vrtask.dat"); }
};

// One task-file record written by hand from the file's table: version-15
// offsets, or version-14 offsets (no COMPUTER_NAME, every later field 31
// bytes earlier).
struct HandRecord {
  explicit HandRecord(bool v15 = true) : v15_(v15), bytes(v15 ? 157 : 126, '\0') {
    at(144) = ' ';
    at(145) = ' ';
  }
  HandRecord& system(int16_t v) { le16(0, static_cast<uint16_t>(v)); return *this; }
  HandRecord& active(uint8_t v) { bytes[2] = static_cast<char>(v); return *this; }
  HandRecord& userId(const std::string& s) { return text(3, 9, s); }
  HandRecord& userName(const std::string& s) { return text(12, 31, s); }
  HandRecord& computer(const std::string& s) { return v15_ ? text(43, 31, s) : *this; }
  HandRecord& description(const std::string& s) { return text(74, 66, s); }
  HandRecord& taskId(int32_t v) { le32(140, static_cast<uint32_t>(v)); return *this; }
  HandRecord& mode(char c) { at(144) = c; return *this; }
  HandRecord& access(char c) { at(145) = c; return *this; }
  HandRecord& fast(uint8_t v) { at(146) = static_cast<char>(v); return *this; }
  HandRecord& letter(int position, char c) { at(147 + position) = c; return *this; }
  HandRecord& login(int32_t v) { le32(153, static_cast<uint32_t>(v)); return *this; }

  // The counter record with the last login number issued.
  static HandRecord counter(int32_t last, bool v15 = true) {
    HandRecord r(v15);
    r.system(-1).active(1).userName("Login Count").taskId(last).login(-1);
    return r;
  }
  // The conversion's login record.
  static HandRecord conversionLogin(int32_t loginNo, bool v15 = true) {
    HandRecord r(v15);
    r.system(20).active(1).userId("VRCONV15").userName("Version 15 Conversion")
        .computer("\\\\TESTPC").description("Unknown System Menu").login(loginNo);
    return r;
  }

  bool v15_;
  std::string bytes;

 private:
  // Version-15 offset to this record's offset.
  char& at(int off15) { return bytes[static_cast<size_t>(v15_ || off15 < 43 ? off15 : off15 - 31)]; }
  HandRecord& text(int off15, int len, const std::string& s) {
    for (int i = 0; i < len; ++i) at(off15 + i) = i < static_cast<int>(s.size()) ? s[static_cast<size_t>(i)] : '\0';
    return *this;
  }
  void le16(int off15, uint16_t v) {
    at(off15) = static_cast<char>(v & 0xFF);
    at(off15 + 1) = static_cast<char>(v >> 8);
  }
  void le32(int off15, uint32_t v) {
    for (int i = 0; i < 4; ++i) at(off15 + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
};

inline const std::string kV15Header("\xF1\xFF\xFF\xFF", 4);

}  // namespace vr::test
