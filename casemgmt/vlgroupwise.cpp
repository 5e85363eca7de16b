/*
 * Turns a calendar record into the values an entry sends and hands out the sessions to send them
 * through. gwEntryOf gathers everything from one record, using gwDateTime for the times and
 * gwSubjectBody for the texts, which looks the client up in the client file. newGWSession asks the
 * installed factory; while none is installed, it gives a session whose open and entry operations
 * return false.
 */
#include "casemgmt/vlgroupwise.h"

#include <cstring>

#include "casemgmt/vlcase.h"
#include "core/vrdate.h"
#include "core/vrtrace.h"
#include "data/vrctrec.h"
#include "data/vrfldnum.h"
#include "data/vrrectext.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

// No GroupWise on this system: the application object is never there.
class NoGroupWiseSession : public GWSession {
 public:
  bool open(const std::string& userName) override {
    (void)userName;
    return false;
  }
  void version(int* first, int* second) override { *first = *second = 0; }
  bool createEntry(const GWEntry& entry, bool sendPrivate, std::string* id) override {
    (void)entry, (void)sendPrivate, (void)id;
    return false;
  }
  bool updateEntry(const std::string& id, const GWEntry& entry, bool sendPrivate, std::string* newId) override {
    (void)id, (void)entry, (void)sendPrivate, (void)newId;
    return false;
  }
  bool deleteEntry(const std::string& id) override {
    (void)id;
    return false;
  }
};

GWSessionFactory& factory() {
  static GWSessionFactory f;
  return f;
}

// A field that is missing, is not a Date or holds a value below 1 gives 0, which gwDateTime then
// turns into today.
int32_t dateOf(CtRecObj& rec, const char* name) {
  auto* d = dynamic_cast<Date*>(rec.fldPtr(name));
  const int32_t v = d != nullptr ? d->storedValue() : 0;
  return v >= 1 ? v : 0;
}

int32_t timeOf(CtRecObj& rec, const char* name) {
  auto* t = dynamic_cast<Time*>(rec.fldPtr(name));
  if (t == nullptr || t->isBlank() != 0) return 0;
  return t->getTimeValue();
}

}  // namespace

bool& vlGroupWiseEnabled() {
  static bool enabled = false;
  return enabled;
}

// Seconds are dropped by the integer division: one day after the base at 09:30:30 is ms 34230000,
// which gives 570 minutes and the result 1 + 570/1440, about 1.396.
double gwDateTime(int32_t julian, int32_t ms) {
  const int32_t day = julian != 0 ? julian : DateObject(0).value();
  static const int32_t base = DateObject("12/30/1899").value();
  const int32_t minutes = ms / 60000;
  return static_cast<double>(day - base) + static_cast<double>(minutes) / 1440.0;
}

bool gwVersionAbove11(int first, int second) { return first > 1 || (first == 1 && second > 1); }

void gwSubjectBody(CtRecObj& cal, std::string* subject, std::string* body) {
  VR_TRACE("gwSubjectBody");
  std::string s = fieldText(cal, "Desc");
  std::string b = fieldText(cal, "Comments");
  VLCaseFileObj cases(0);
  const std::string client = fieldText(cal, "Client_ID");
  // A blank client ID, or one the client file does not find, leaves Desc and Comments as they are.
  if (cases.record() != nullptr && !client.empty() && cases.searchCase(client.c_str()) == 1) {
    CtRecObj* c = cases.record();
    if (fieldText(*c, "Secure_Client") == "Y") {
      s = "VN Secure Record";
      b.clear();
    } else {
      if (!s.empty()) s += " -- ";
      const size_t first = client.find_first_not_of(' ');
      // Leading spaces of the ID are cut: Desc "Hearing" and ID "  1001" give "Hearing -- (1001) "
      // and then the name; with an empty Desc the text starts at the bracket.
      s += "(" + (first == std::string::npos ? std::string() : client.substr(first)) + ") " +
           fieldText(*c, "Name");
      const std::string desc = fieldText(*c, "Desc");
      if (!desc.empty()) b = "[D:" + desc + "]\r\n" + b;
    }
  }
  *subject = s;
  *body = b;
}

GWEntry gwEntryOf(CtRecObj& cal) {
  GWEntry e;
  e.task = fieldText(cal, "Type") == "T";
  const int32_t due = dateOf(cal, "Due_Date");
  e.start = gwDateTime(due, timeOf(cal, "Start_Time"));
  e.end = gwDateTime(due, timeOf(cal, "End_Time"));
  // The calendar layout has no row of this name, so the definition is asked before the field is
  // read.
  e.hasGwStart = cal.getFileDef()->searchFldName(kGWStartDateField) != nullptr;
  if (e.hasGwStart) {
    const int32_t gw = dateOf(cal, kGWStartDateField);
    e.gwStartEmpty = gw == 0;
    e.gwStart = gwDateTime(gw, timeOf(cal, "Start_Time"));
  }
  // The calendar layout limits Priority to 0 to 9, so 1 to 10 is sent and its default of 5 becomes
  // 6.
  e.priority = static_cast<int>(cal.fldRef("Priority").cvtToDouble()) + 1;
  e.completed = dateOf(cal, "Complet_Dt") != 0;
  e.isPrivate = fieldText(cal, "Private") == "Y";
  gwSubjectBody(cal, &e.subject, &e.body);
  return e;
}

std::string getGWUserMapping(const std::string& userId) {
  VR_TRACE("getGWUserMapping");
  UserFileObj users(0, nullptr);
  if (users.record() == nullptr || users.searchUser(userId) != 1) return "-1";
  if (fieldText(*users.record(), "GROUPWISE_SW") != "Y") return "-1";
  // One byte more than the length passed below, and zeroed, so the text stays terminated even if
  // 300 characters are written.
  char buf[301] = {};
  if (!users.getIntegrationStr("GroupWise", "User", buf, 300)) return std::string();
  std::string name = buf;
  const size_t first = name.find_first_not_of(' ');
  const size_t last = name.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

void setGWSessionFactory(GWSessionFactory f) { factory() = std::move(f); }

std::unique_ptr<GWSession> newGWSession() {
  if (factory()) return factory()();
  return std::make_unique<NoGroupWiseSession>();
}

}  // namespace vr
