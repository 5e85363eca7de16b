/*
 * Adapts a shared flat file to the core's configuration file interface, forwarding each call to
 * the one file object it owns.
 */
#include "data/vrcfgfile.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/vrcfg.h"
#include "data/vrfile.h"

namespace vr {

namespace {

class FlatCfgFile final : public CfgFile {
 public:
  FlatCfgFile(const std::string& path, bool createNew)
      : file_(path, FF_SHARED | (createNew ? FF_CREATE_NEW : 0)) {}

  bool isOpen() const override { return file_.isOpen(); }
  const std::string& path() const override { return file_.path(); }
  int64_t fileSize() override { return file_.fileSize(); }
  void lock() override { file_.vrLockFile(); }
  void unlock() override { file_.vrUnlockFile(); }
  // Seeks first because the position is wherever the last read or write left it; takes no lock
  // itself.
  uint32_t readFromStart(void* buffer, uint32_t count) override {
    file_.vrSeekEx(0, SEEK_SET);
    return file_.vrRead(buffer, count);
  }
  // Does not truncate: 10 bytes written over 30 leave the last 20 in place.
  void writeAtStart(const void* data, uint32_t count) override {
    file_.vrSeekEx(0, SEEK_SET);
    file_.vrWrite(data, count);
  }

 private:
  MainFileObj file_;
};

// A failed open still returns an object, so the caller must test isOpen().
std::unique_ptr<CfgFile> openFlatCfgFile(const std::string& path, bool createNew) {
  return std::make_unique<FlatCfgFile>(path, createNew);
}

}  // namespace

void installCfgFileOpener() { setCfgFileOpener(&openFlatCfgFile); }

}  // namespace vr
