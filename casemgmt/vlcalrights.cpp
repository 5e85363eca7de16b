/*
 * Works out what one login user may do with another user's calendar entries. A request first looks
 * for the login user's parsed rights in the manager's map; on a miss it reads the user record,
 * parses its rights text into a map keyed by user id and stores the result for later requests. The
 * answers are references into those cached objects or into static storage, so the caller never
 * owns them.
 */
#include "casemgmt/vlcalrights.h"

#include <chrono>

#include "core/vrtrace.h"
#include "data/vrctrec.h"
#include "sysconfig/vruser.h"

namespace vr {

namespace {

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LoginIdCalRightsObj::LoginIdCalRightsObj(const std::string& rightsText) {
  VR_TRACE("LoginIdCalRightsObj::LoginIdCalRightsObj");
  size_t from = 0;
  // With <= an empty text, or one ending in a bar, gets one more pass with an empty token, which
  // the length test drops.
  while (from <= rightsText.size()) {
    const size_t bar = rightsText.find('|', from);
    const std::string token = rightsText.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    // A token shorter than its three flags names nobody.
    if (token.size() >= 3) {
      // The flags are counted from the end because ids vary in length: "ABCYNY" gives the id "ABC"
      // with mayEdit 1, mayBrowsePrivate 0 and mayEditPrivate 1.
      const size_t n = token.size();
      CalUserRights r;
      r.mayEdit = token[n - 3] == 'Y' ? 1 : 0;
      r.mayBrowsePrivate = token[n - 2] == 'Y' ? 1 : 0;
      r.mayEditPrivate = token[n - 1] == 'Y' ? 1 : 0;
      rightsMap_[token.substr(0, n - 3)] = r;  // a later token wins
    }
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  touch();
}

const CalUserRights& LoginIdCalRightsObj::getCalendarRights(const std::string& userId) const {
  const auto it = rightsMap_.find(userId);
  return it != rightsMap_.end() ? it->second : defaultRights_;
}

void LoginIdCalRightsObj::touch() { lastUsed_ = nowMs(); }

// The map key is the record's own USER_ID, not the login id the caller searched for.
LoginIdCalRightsObj& CalendarRightsMgr::addUserCalRights(CtRecObj& userRec) {
  const std::string key = userRec.fldRef("USER_ID").cvtToStr();
  auto it = loginMap_.find(key);
  if (it != loginMap_.end()) {
    it->second->touch();
    return *it->second;
  }
  const char* text = userRec.fldRef("USER_ID_LIST").cvtToStr();
  auto made = std::make_unique<LoginIdCalRightsObj>(text != nullptr ? text : "");
  // Moving the unique_ptr into the map does not move the object, so this reference stays valid.
  LoginIdCalRightsObj& out = *made;
  loginMap_[key] = std::move(made);
  return out;
}

const CalUserRights& CalendarRightsMgr::getCalendarRights(const std::string& loginId, const std::string& userId) {
  VR_TRACE("CalendarRightsMgr::getCalendarRights");
  LoginIdCalRightsObj* rights = nullptr;
  auto it = loginMap_.find(loginId);
  if (it != loginMap_.end()) {
    it->second->touch();
    rights = it->second.get();
  } else {
    UserFileObj users(0, nullptr);
    if (users.record() != nullptr) {
      // After a failed search the record is reset, so that the rights are not taken from whatever
      // the buffer held.
      if (users.searchUser(loginId) != 1) users.record()->initializeRecord();
      rights = &addUserCalRights(*users.record());
    }
  }
  removeExpiredUsers();
  // Static because a reference to it is returned; it answers when the user file supplied no
  // record.
  static const CalUserRights none;
  return rights != nullptr ? rights->getCalendarRights(userId) : none;
}

CalendarRightsMgr& calendarRightsMgr() {
  static CalendarRightsMgr mgr;
  return mgr;
}

}  // namespace vr
