// GroupWise calendar synchronisation of case-management calendar entries.
//
// There is no GroupWise on Linux: what an entry would send is computed by
// pure functions (subject and body with the client, start and end as
// automation date-times, priority, completion, the private flag's version
// rule), and the operations go through a session interface whose only
// implementation here fails to open. The calendar file then shows the
// session message once, switches synchronisation off for the rest of the
// process, and its own add, update or delete succeeds regardless.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vr {

class CtRecObj;

// The process-wide switch: off at start; a failed session turns it off.
bool& vlGroupWiseEnabled();

// What one calendar entry sends.
struct GWEntry {
  bool task = false;       // Type "T": a task, else an appointment
  double start = 0;        // automation date-time (days since 1899-12-30)
  double end = 0;          // appointments
  bool hasGwStart = false; // the definition has "GW_Start_Date"
  double gwStart = 0;      // tasks with "GW_Start_Date"
  bool gwStartEmpty = false;
  int priority = 0;        // Priority + 1
  bool completed = false;  // Complet_Dt set
  bool isPrivate = false;  // Private is 1
  std::string subject;
  std::string body;
};

// The name of the optional task start-date field.
inline constexpr const char* kGWStartDateField = "GW_Start_Date";

// A day number (0: today) at the hour and minute of ms, as an automation
// date-time.
double gwDateTime(int32_t julian, int32_t ms);
// The private flag is sent only to a version above 1.1.
bool gwVersionAbove11(int first, int second);
// Subject and body: Desc and Comments; a secure client's entry says "VN
// Secure Record" with an empty body; another client's adds " -- (id) Name"
// and puts "[D:Desc]" and a line break before the body.
void gwSubjectBody(CtRecObj& cal, std::string* subject, std::string* body);
// Everything an entry sends.
GWEntry gwEntryOf(CtRecObj& cal);
// The user's GroupWise name: "-1" for a user the user file does not find or
// whose GROUPWISE_SW is off; empty when the integration setting cannot be
// read.
std::string getGWUserMapping(const std::string& userId);

// One GroupWise session (one operation). open false: no application object.
class GWSession {
 public:
  virtual ~GWSession() = default;
  virtual bool open(const std::string& userName) = 0;
  // The version pair the session reports.
  virtual void version(int* first, int* second) = 0;
  // Each true when done; id receives the message id.
  virtual bool createEntry(const GWEntry& entry, bool sendPrivate, std::string* id) = 0;
  virtual bool updateEntry(const std::string& id, const GWEntry& entry, bool sendPrivate, std::string* newId) = 0;
  virtual bool deleteEntry(const std::string& id) = 0;
};

// The session maker; the default makes sessions that never open (there is
// no GroupWise here). Tests may install another.
using GWSessionFactory = std::function<std::unique_ptr<GWSession>()>;
void setGWSessionFactory(GWSessionFactory factory);
std::unique_ptr<GWSession> newGWSession();

}  // namespace vr
