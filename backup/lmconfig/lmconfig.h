// The live-backup configuration of one installation: where backups go, how
// many are kept, the integrity checks, the weekly schedule, the notification
// e-mails and their SMTP settings.
//
// It lives in two places: in the registry under
//   HKEY_LOCAL_MACHINE\Software\VRX\LumisaveV14\<installation id>\LMConfig
// (one value per setting, sub-keys "Schedule" and
// "Notify\<Success|Failure>\<message name>\"), and as a serializable object
// (schema 1) that travels to and from the director service. The registry
// keys are set when a configuration is loaded from an archive with a
// non-empty installation id; until then every registry read and write of its
// own variables is refused.
//
// The installation id becomes part of a registry key path, so it may hold
// only ASCII letters and digits: loading an archive with any other id is an
// archive error, and nothing is written under a key made from it.
//
// The SMTP preferences (which include the mail password) are never written
// to a diagnostic: Dump leaves them out, and no failure text carries them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "backup/installid.h"
#include "core/vrobject.h"
#include "core/vrrval.h"
#include "platform/vrregistry.h"
#include "sysconfig/vrsetwrap.h"

namespace vr {

// A registry-backed settings variable whose key is given once, later than
// its construction. Before setKeys, read and write are refused; the first
// key given stays. Assignment keeps the value in memory only.
template <class T>
class LmRegWrap : public VrRegWrap<T, T, NoValidate> {
  using Base = VrRegWrap<T, T, NoValidate>;

 public:
  // Keys not set.
  LmRegWrap(const std::string& name, const T& initial) : Base(name, initial, HKEY_LOCAL_MACHINE, "") {
    VR_TRACE("LmRegWrap<T>::LmRegWrap");
  }
  // Keys set at once.
  LmRegWrap(const std::string& name, const T& initial, HKEY hive, const std::string& keyPath)
      : Base(name, initial, hive, keyPath), keysSet_(true) {
    VR_TRACE("LmRegWrap<T>::LmRegWrap.2");
  }
  using Base::operator=;

  void setKeys(HKEY hive, const std::string& keyPath) {
    VR_TRACE("LmRegWrap<T>::setKeys");
    if (keysSet_) return;
    this->setLocation(hive, keyPath);
    keysSet_ = true;
  }
  RVal write() override {
    VR_TRACE("LmRegWrap<T>::write");
    if (!keysSet_) return RVal(false, "setKeys must be called before calling write");
    return Base::write();
  }
  RVal read() override {
    VR_TRACE("LmRegWrap<T>::read");
    if (!keysSet_) return RVal(false, "setKeys must be called before calling read");
    return Base::read();
  }
  bool keysSet() const { return keysSet_; }

 private:
  bool keysSet_ = false;
};

// True when id may enter a registry key path: one or more ASCII letters and
// digits.
bool isRegistrySafeInstallationId(const std::string& id);

// "Software\VRX\LumisaveV14\" + id + "\LMConfig".
std::string lmConfigKey(const std::string& id);

// The SMTP settings of the notification e-mails. Only their order and types
// are fixed here; the live-backup service gives them their meaning.
struct SMTPprefs {
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  int32_t flag1 = 0;
  int32_t flag2 = 0;
  int32_t flag3 = 0;
};

// One notification e-mail sent after a backup (type 0: success; any other
// type: failure).
class LmCfgNotifyMsg : public VrObject {
  VR_DECLARE_SERIAL(LmCfgNotifyMsg)

 public:
  LmCfgNotifyMsg();
  explicit LmCfgNotifyMsg(const InstallationId& id);
  ~LmCfgNotifyMsg() override;
  LmCfgNotifyMsg(const LmCfgNotifyMsg&) = delete;
  LmCfgNotifyMsg& operator=(const LmCfgNotifyMsg&) = delete;

  // "\Notify\<Success|Failure>\<name>\".
  std::string getRegPath() const;
  // The configuration key of the installation id followed by getRegPath.
  std::string messageKey() const;
  // Adds the address without its leading white space as the variable
  // "EmailAddr<n>" (n: the number of addresses held so far), its keys set
  // to the message key. A text of white space only adds nothing.
  void addEmailAddr(const std::string& address);

  // Storing: type, name, subject, body, the number of addresses (4 bytes),
  // each address. Loading reads the same, assigns without registry writes,
  // sets the keys of subject and body to the message key and adds each
  // address through addEmailAddr. An installation id that may not enter a
  // key path is an archive error.
  void Serialize(VrArchive& ar) override;

  // Subject, body and every address, to or from the registry; the first
  // failure is the result.
  RVal writeRegistry();
  RVal readRegistry();

  InstallationId installationId;
  int32_t msgType = -1;
  std::string name = "Lumisave Message";
  LmRegWrap<std::string> subject;
  LmRegWrap<std::string> body;
  std::vector<LmRegWrap<std::string>*> emailAddrs;  // owned
};

class LmConfig : public VrObject {
  VR_DECLARE_SERIAL(LmConfig)

 public:
  static constexpr int kDays = 7;
  static constexpr int kEntries = 6;

  LmConfig();
  ~LmConfig() override;
  LmConfig(const LmConfig&) = delete;
  LmConfig& operator=(const LmConfig&) = delete;

  // Storing first sets Count to the number of messages; loading sets the
  // registry keys when the loaded installation id is not empty (an id that
  // may not enter a key path is an archive error), adds messages up to the
  // stored Count, and afterwards sets Count to the number of messages held.
  void Serialize(VrArchive& ar) override;
  // The class, address, installation id, backup roots, counts and schedule;
  // never the SMTP preferences.
  void Dump(std::ostream& dc) const override;

  // Every registry variable of the configuration (configuration values,
  // schedule, Count) and of each message, to or from the registry; the
  // first failure is the result.
  RVal writeRegistry();
  RVal readRegistry();

  InstallationId installationId;
  LmRegWrap<std::string> backupRoot{"BackupRoot", ""};
  LmRegWrap<std::string> backupRootCtSrvrPov{"BackupRootCtSrvrPov", ""};
  LmRegWrap<int32_t> maxCurrentBackups{"MaxCurrentBackups", 4};
  LmRegWrap<int32_t> maxArchiveBackups{"MaxArchiveBackups", 2};
  LmRegWrap<bool> performDFIC{"PerformDFIC", true};
  LmRegWrap<bool> suspendDFICFail{"SuspendDFICFail", true};
  LmRegWrap<bool> suspendScheduled{"SuspendScheduled", false};
  LmRegWrap<std::string>* schedule[kDays] = {};  // owned, Sunday first
  LmRegWrap<int32_t> count{"Count", 0};
  LmRegWrap<std::string> maxVLArcFiles{"MaxVLArcFiles", ""};
  LmRegWrap<std::string> partialPeriodStartTime{"PartialPeriodStartTime", ""};
  LmRegWrap<std::string> partialPeriodEndTime{"PartialPeriodEndTime", ""};
  std::vector<LmCfgNotifyMsg*> notifyMsgs;  // owned
  SMTPprefs smtpPrefs;
  std::string configText1;
  std::string configText2;
  std::string entryText[kEntries];
  int32_t entryNumber[kEntries] = {};
  int32_t entryFlag[kEntries] = {};

 private:
  void setAllKeys();
};

}  // namespace vr
