/*
 * Converts a live-backup configuration between its archive form and the registry. Loading starts
 * with the installation id, because the registry keys and the notification messages are built from
 * it; the settings then follow in a fixed order shared by storing and loading. The loaded values
 * stay in memory until writeRegistry sends them out, and readRegistry refreshes the variables
 * already present. The plain members, such as the SMTP preferences, travel in the archive alone.
 * Both registry directions stop at the first failure, so a configuration without keys is refused
 * at its first variable.
 */
#include "backup/lmconfig/lmconfig.h"

#include <cctype>
#include <cstdio>
#include <ostream>

namespace vr {

VR_IMPLEMENT_SERIAL(LmCfgNotifyMsg, VrObject, 1)
VR_IMPLEMENT_SERIAL(LmConfig, VrObject, 1)

namespace {

// These texts are registry value names under the Schedule key as well as labels in Dump. Changing
// a spelling, for example "Thurs" to "Thu", would make readRegistry look for a different value.
const char* const kDayNames[LmConfig::kDays] = {"Sun", "Mon", "Tue", "Wed", "Thurs", "Fri", "Sat"};

// Settings variables in the archive: texts as texts, integers as 4 bytes,
// flags as a 4-byte 0 or 1. Loading assigns (no registry write).
void serializeVar(VrArchive& ar, LmRegWrap<std::string>& var) {
  if (ar.IsStoring()) {
    ar << var.get();
  } else {
    std::string text;
    ar >> text;
    // The value enters through the variable's assignment operator, which is why the archive fills
    // a local first.
    var = text;
  }
}

void serializeVar(VrArchive& ar, LmRegWrap<int32_t>& var) {
  if (ar.IsStoring()) {
    ar << var.get();
  } else {
    int32_t v = 0;
    ar >> v;
    var = v;
  }
}

void serializeVar(VrArchive& ar, LmRegWrap<bool>& var) {
  if (ar.IsStoring()) {
    // The flag is widened so that it takes 4 bytes in the archive. When loading, any number other
    // than 0 counts as true, so a 5 is read as true and stored again as 1.
    ar << static_cast<int32_t>(var.get() ? 1 : 0);
  } else {
    int32_t v = 0;
    ar >> v;
    var = v != 0;
  }
}

// Overloads for plain members, which have no registry value behind them: what passes through here
// is untouched by writeRegistry and readRegistry.
void serializeValue(VrArchive& ar, std::string& text) {
  if (ar.IsStoring())
    ar << text;
  else
    ar >> text;
}

void serializeValue(VrArchive& ar, int32_t& v) {
  if (ar.IsStoring())
    ar << v;
  else
    ar >> v;
}

// Refuses an installation id that may not enter a key path. The id itself
// is named: it is no secret, and the reader needs to know which one.
void requireSafeId(const InstallationId& id) {
  // An empty id is refused here too, so callers that accept one test for it first. A backslash
  // inside an id would otherwise add a level to the key path.
  if (!isRegistrySafeInstallationId(id.toString())) {
    throw VrArchiveException(VrArchiveException::generic,
                             "The installation id \"" + id.toString() +
                                 "\" may hold only letters and digits; the live-backup configuration "
                                 "is refused.");
  }
}

// Runs each step in turn; the first failure is the result.
template <class Fn>
void firstFailure(RVal& result, Fn&& step) {
  // After a failure the remaining steps are not even called. What earlier steps wrote stays
  // written; nothing is rolled back.
  if (!result) return;
  RVal r = step();
  if (!r) result = r;
}

}  // namespace

// Compares against the ASCII ranges directly, so the locale has no influence, and bytes above 127
// match no range. "A1b2" passes; "A-1" fails at the hyphen.
bool isRegistrySafeInstallationId(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Joins the text without checking the id, which is the caller's duty. The result has no trailing
// backslash: getRegPath and the schedule key each bring their own leading one.
std::string lmConfigKey(const std::string& id) {
  return "Software\\VRX\\LumisaveV14\\" + id + "\\LMConfig";
}

// ---- LmCfgNotifyMsg

LmCfgNotifyMsg::LmCfgNotifyMsg()
    : subject("Subject", "Lumisave Status - <<lmmsgtype>>"),
      body("Body", "Lumisave: <<lmname>>\r\nStart Time: <<lmstarttime>>\r\nEnd Time: <<lmendtime>>\r\n") {
  VR_TRACE("LmCfgNotifyMsg::LmCfgNotifyMsg:1");
}

// Keeps its own copy of the id, since a message's archive form does not contain it and messageKey
// needs it. Subject and body still have no keys until Serialize loads the message.
LmCfgNotifyMsg::LmCfgNotifyMsg(const InstallationId& id)
    : installationId(id),
      subject("Subject", "Lumisave Status - <<lmmsgtype>>"),
      body("Body", "Lumisave: <<lmname>>\r\nStart Time: <<lmstarttime>>\r\nEnd Time: <<lmendtime>>\r\n") {
  VR_TRACE("LmCfgNotifyMsg::LmCfgNotifyMsg:2");
}

LmCfgNotifyMsg::~LmCfgNotifyMsg() {
  VR_TRACE("LmCfgNotifyMsg::~LmCfgNotifyMsg");
  for (LmRegWrap<std::string>* addr : emailAddrs) delete addr;
}

std::string LmCfgNotifyMsg::getRegPath() const {
  VR_TRACE("LmCfgNotifyMsg::getRegPath");
  // Type 0 with the name "Nightly" gives "\Notify\Success\Nightly\". The initial type of -1
  // therefore falls under Failure.
  return std::string("\\Notify\\") + (msgType == 0 ? "Success" : "Failure") + "\\" + name + "\\";
}

std::string LmCfgNotifyMsg::messageKey() const {
  return lmConfigKey(installationId.toString()) + getRegPath();
}

void LmCfgNotifyMsg::addEmailAddr(const std::string& address) {
  VR_TRACE("LmCfgNotifyMsg::addEmailAddr");
  size_t first = 0;
  while (first < address.size() && std::isspace(static_cast<unsigned char>(address[first]))) ++first;
  if (first == address.size()) return;
  // The number is taken before the address is added, so the third address becomes "EmailAddr2".
  // White-space texts returned above and use up no number.
  const std::string valueName = "EmailAddr" + std::to_string(emailAddrs.size());
  // An id that may not enter a key path leaves the address without keys:
  // its reads and writes are refused.
  if (installationId.toString().empty() || isRegistrySafeInstallationId(installationId.toString())) {
    // The key is computed from the type and name held at this moment and stays with the variable,
    // so both must have their final values before an address is added.
    emailAddrs.push_back(
        new LmRegWrap<std::string>(valueName, address.substr(first), HKEY_LOCAL_MACHINE, messageKey()));
  } else {
    emailAddrs.push_back(new LmRegWrap<std::string>(valueName, address.substr(first)));
  }
}

void LmCfgNotifyMsg::Serialize(VrArchive& ar) {
  VR_TRACE("LmCfgNotifyMsg::Serialize");
  if (ar.IsStoring()) {
    ar << msgType << name;
    serializeVar(ar, subject);
    serializeVar(ar, body);
    ar << static_cast<int32_t>(emailAddrs.size());
    // Only the texts are stored. The value names are rebuilt from the position when loading, so
    // the order of the addresses matters.
    for (LmRegWrap<std::string>* addr : emailAddrs) ar << addr->get();
    return;
  }
  // Type and name have to be read before messageKey is called below, because both are part of the
  // path.
  ar >> msgType >> name;
  serializeVar(ar, subject);
  serializeVar(ar, body);
  // An empty id still gives the message its keys (a key path with two
  // backslashes in a row, which the registry reads as one).
  if (!installationId.toString().empty()) requireSafeId(installationId);
  const std::string key = messageKey();
  body.setKeys(HKEY_LOCAL_MACHINE, key);
  subject.setKeys(HKEY_LOCAL_MACHINE, key);
  int32_t addresses = 0;
  ar >> addresses;
  // One by one: a count beyond the data ends in the archive's end-of-data
  // error, never in a large allocation.
  for (int32_t i = 0; i < addresses; ++i) {
    std::string address;
    ar >> address;
    // Addresses are appended: a message that already holds two gives the next one the name
    // "EmailAddr2".
    addEmailAddr(address);
  }
}

RVal LmCfgNotifyMsg::writeRegistry() {
  VR_TRACE("LmCfgNotifyMsg::writeRegistry");
  RVal result(true, nullptr);
  firstFailure(result, [&] { return subject.write(); });
  firstFailure(result, [&] { return body.write(); });
  for (LmRegWrap<std::string>* addr : emailAddrs) firstFailure(result, [&] { return addr->write(); });
  return result;
}

RVal LmCfgNotifyMsg::readRegistry() {
  VR_TRACE("LmCfgNotifyMsg::readRegistry");
  RVal result(true, nullptr);
  firstFailure(result, [&] { return subject.read(); });
  firstFailure(result, [&] { return body.read(); });
  // Reads only the addresses already held; further EmailAddr values in the registry are not
  // discovered.
  for (LmRegWrap<std::string>* addr : emailAddrs) firstFailure(result, [&] { return addr->read(); });
  return result;
}

// ---- LmConfig

LmConfig::LmConfig() {
  VR_TRACE("LmConfig::LmConfig");
  // The variables are created without keys, in the order of kDayNames, which is also their order
  // in the archive.
  for (int d = 0; d < kDays; ++d) schedule[d] = new LmRegWrap<std::string>(kDayNames[d], "");
  // No installation id yet: the keys are set when a configuration is loaded.
}

LmConfig::~LmConfig() {
  VR_TRACE("LmConfig::~LmConfig");
  for (LmRegWrap<std::string>* day : schedule) delete day;
  for (LmCfgNotifyMsg* msg : notifyMsgs) delete msg;
}

// Each variable keeps the first key it is given, so a second call changes nothing. Messages are
// not covered here; they set their own keys while loading.
void LmConfig::setAllKeys() {
  const std::string key = lmConfigKey(installationId.toString());
  const std::string scheduleKey = key + "\\Schedule";
  for (auto* var : {&backupRoot, &backupRootCtSrvrPov, &maxVLArcFiles, &partialPeriodStartTime,
                    &partialPeriodEndTime})
    var->setKeys(HKEY_LOCAL_MACHINE, key);
  maxCurrentBackups.setKeys(HKEY_LOCAL_MACHINE, key);
  maxArchiveBackups.setKeys(HKEY_LOCAL_MACHINE, key);
  performDFIC.setKeys(HKEY_LOCAL_MACHINE, key);
  suspendDFICFail.setKeys(HKEY_LOCAL_MACHINE, key);
  suspendScheduled.setKeys(HKEY_LOCAL_MACHINE, key);
  count.setKeys(HKEY_LOCAL_MACHINE, key);
  for (LmRegWrap<std::string>* day : schedule) day->setKeys(HKEY_LOCAL_MACHINE, scheduleKey);
}

void LmConfig::Serialize(VrArchive& ar) {
  VR_TRACE("LmConfig::Serialize");
  if (ar.IsStoring()) {
    ar.WriteObject(&installationId);
  } else {
    InstallationId* id = ar.ReadObjectOf<InstallationId>();
    if (id == nullptr)
      throw VrArchiveException(VrArchiveException::badClass, "LmConfig: the installation id is missing");
    // The text is copied before the object may be deleted. It must also be in place before
    // messages are created further down, since they copy it.
    installationId = *id;
    // A reference to an id read earlier in the archive belongs to whoever
    // read it first.
    if (ar.DisownLastRead(id)) delete id;
    if (!installationId.toString().empty()) {
      // The check comes first so that no key is built from a refused id. With an empty id the
      // variables simply stay without keys.
      requireSafeId(installationId);
      setAllKeys();
    }
  }
  // The order of these calls is the archive format for both directions. Moving one would make
  // existing archives load into the wrong members; note that configText2 comes before configText1.
  serializeVar(ar, backupRoot);
  serializeVar(ar, backupRootCtSrvrPov);
  serializeVar(ar, maxCurrentBackups);
  serializeVar(ar, maxArchiveBackups);
  serializeVar(ar, performDFIC);
  serializeVar(ar, suspendDFICFail);
  serializeVar(ar, suspendScheduled);
  serializeVar(ar, maxVLArcFiles);
  serializeVar(ar, partialPeriodStartTime);
  serializeVar(ar, partialPeriodEndTime);
  for (LmRegWrap<std::string>* day : schedule) serializeVar(ar, *day);
  serializeValue(ar, configText2);
  serializeValue(ar, configText1);
  serializeValue(ar, smtpPrefs.text1);
  serializeValue(ar, smtpPrefs.text2);
  serializeValue(ar, smtpPrefs.text3);
  serializeValue(ar, smtpPrefs.text4);
  serializeValue(ar, smtpPrefs.flag1);
  serializeValue(ar, smtpPrefs.flag2);
  serializeValue(ar, smtpPrefs.flag3);

  const int32_t held = static_cast<int32_t>(notifyMsgs.size());
  if (ar.IsStoring()) {
    // The loader relies on Count to know how many messages follow, so it must match the list
    // before it is stored: with three messages held and a Count of 0, 3 is written.
    if (count.get() != held) count = held;
    serializeVar(ar, count);
    for (LmCfgNotifyMsg* msg : notifyMsgs) msg->Serialize(ar);
  } else {
    serializeVar(ar, count);
    const int32_t stored = count.get();
    // A message is added only when its turn comes, so a stored count beyond
    // the data ends in the archive's end-of-data error, not in a large
    // allocation.
    for (int32_t i = 0; i < stored; ++i) {
      // Messages already held are reloaded in place and only the missing ones are created. With
      // two held and three stored, the first two are overwritten and a third is added.
      if (static_cast<size_t>(i) >= notifyMsgs.size()) notifyMsgs.push_back(new LmCfgNotifyMsg(installationId));
      notifyMsgs[static_cast<size_t>(i)]->Serialize(ar);
    }
  }

  for (int e = 0; e < kEntries; ++e) {
    serializeValue(ar, entryFlag[e]);
    serializeValue(ar, entryText[e]);
    serializeValue(ar, entryNumber[e]);
  }
  // Messages beyond the stored number are kept, so three held and two stored ends with a Count of
  // 3.
  if (ar.IsLoading() && count.get() != static_cast<int32_t>(notifyMsgs.size()))
    count = static_cast<int32_t>(notifyMsgs.size());
}

void LmConfig::Dump(std::ostream& dc) const {
  VR_TRACE("LmConfig::Dump");
  VrObject::Dump(dc);
  // get() is not const; reading the value in memory changes nothing.
  auto& self = const_cast<LmConfig&>(*this);
  dc << "installation id: \"" << installationId.toString() << "\"\n"
     << "backup root: \"" << self.backupRoot.get() << "\"\n"
     << "backup root (database server): \"" << self.backupRootCtSrvrPov.get() << "\"\n"
     << "current backups: " << self.maxCurrentBackups.get() << ", archive backups: "
     << self.maxArchiveBackups.get() << "\n"
     << "integrity check: " << (self.performDFIC.get() ? "on" : "off")
     << ", suspend on failure: " << (self.suspendDFICFail.get() ? "yes" : "no")
     << ", scheduled backups suspended: " << (self.suspendScheduled.get() ? "yes" : "no") << "\n"
     << "schedule:";
  // No cast is needed here: the array holds pointers, and constness of the configuration does not
  // extend to what they point to.
  for (int d = 0; d < kDays; ++d) dc << " " << kDayNames[d] << "=\"" << schedule[d]->get() << "\"";
  dc << "\nnotification messages: " << notifyMsgs.size() << "\n"
     << "SMTP preferences: not shown\n";
}

RVal LmConfig::writeRegistry() {
  VR_TRACE("LmConfig::writeRegistry");
  RVal result(true, nullptr);
  // The variables are grouped by value type because one such list can hold pointers of a single
  // type only.
  for (auto* var : {&backupRoot, &backupRootCtSrvrPov, &maxVLArcFiles, &partialPeriodStartTime,
                    &partialPeriodEndTime})
    firstFailure(result, [&] { return var->write(); });
  for (auto* var : {&maxCurrentBackups, &maxArchiveBackups, &count})
    firstFailure(result, [&] { return var->write(); });
  for (auto* var : {&performDFIC, &suspendDFICFail, &suspendScheduled})
    firstFailure(result, [&] { return var->write(); });
  for (LmRegWrap<std::string>* day : schedule) firstFailure(result, [&] { return day->write(); });
  for (LmCfgNotifyMsg* msg : notifyMsgs) firstFailure(result, [&] { return msg->writeRegistry(); });
  return result;
}

RVal LmConfig::readRegistry() {
  VR_TRACE("LmConfig::readRegistry");
  RVal result(true, nullptr);
  for (auto* var : {&backupRoot, &backupRootCtSrvrPov, &maxVLArcFiles, &partialPeriodStartTime,
                    &partialPeriodEndTime})
    firstFailure(result, [&] { return var->read(); });
  for (auto* var : {&maxCurrentBackups, &maxArchiveBackups, &count})
    firstFailure(result, [&] { return var->read(); });
  for (auto* var : {&performDFIC, &suspendDFICFail, &suspendScheduled})
    firstFailure(result, [&] { return var->read(); });
  for (LmRegWrap<std::string>* day : schedule) firstFailure(result, [&] { return day->read(); });
  // Count was read above, but the list is not resized to it; only messages already held are read.
  for (LmCfgNotifyMsg* msg : notifyMsgs) firstFailure(result, [&] { return msg->readRegistry(); });
  return result;
}

}  // namespace vr
