// Calendar rights: what a logged-in user may do with another user's calendar
// entries. A login user's rights text (the user file's USER_ID_LIST memo) is
// "|"-separated tokens, each a user id followed by three flags "Y" or not:
// may change the user's ordinary entries, may see the user's private
// entries, may change the user's private entries. A token shorter than its
// three flags names nobody and is skipped.
//
// The manager parses a login user's text once and keeps it for the life of
// the process (later changes to the text are not seen).
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace vr {

class CtRecObj;

struct CalUserRights {
  int mayEdit = 0;
  int mayBrowsePrivate = 0;
  int mayEditPrivate = 0;
};

class LoginIdCalRightsObj {
 public:
  explicit LoginIdCalRightsObj(const std::string& rightsText);
  // The rights for userId (compared exactly), all 0 for a user the text
  // does not name.
  const CalUserRights& getCalendarRights(const std::string& userId) const;
  void touch();
  size_t size() const { return rightsMap_.size(); }

 private:
  std::map<std::string, CalUserRights> rightsMap_;
  CalUserRights defaultRights_;
  long long lastUsed_ = 0;
};

class CalendarRightsMgr {
 public:
  // The rights object of the login user whose user-file record rec is
  // (built from its USER_ID_LIST the first time).
  LoginIdCalRightsObj& addUserCalRights(CtRecObj& userRec);
  // The rights of loginId over userId's entries; a login id the user file
  // does not know has none.
  const CalUserRights& getCalendarRights(const std::string& loginId, const std::string& userId);
  // Nothing expires: cached rights live as long as the manager.
  void removeExpiredUsers() {}

 private:
  std::map<std::string, std::unique_ptr<LoginIdCalRightsObj>> loginMap_;
};

// The process-wide manager the calendar record asks.
CalendarRightsMgr& calendarRightsMgr();

}  // namespace vr
