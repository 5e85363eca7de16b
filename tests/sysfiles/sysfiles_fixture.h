// Shared set-up of the System Configuration file tests: the c-tree fixture's
// fresh data folder, private registry and scripted user interface, plus a
// private per-user settings folder, and helpers that write users.
#pragma once

#include <string>

#include "../ctfile/ctfile_fixture.h"
#include "support/tempini.h"
#include "sysconfig/vruser.h"

namespace vr::test {

struct UserPlan {
  const char* id;
  bool group = false;
  bool inactive = false;
  bool login = true;
  const char* list = "";  // USER_ID_LIST
};

class SysFilesTest : public CtFileTest {
 protected:
  // Adds one user or group record through the user file's own add.
  static int addUser(UserFileObj& file, const UserPlan& u) {
    UserRecObj* rec = file.userRec();
    rec->initializeRecord();
    rec->fldRef("USER_ID").setFromStr(u.id);
    rec->fldRef("USER_NAME").setFromStr((std::string("Name of ") + u.id).c_str());
    rec->fldRef("GROUP_SW").setFromStr(u.group ? "Y" : "N");
    rec->fldRef("INACTIVE_USER_SW").setFromStr(u.inactive ? "Y" : "N");
    rec->fldRef("LOGIN_USER_SW").setFromStr(u.login ? "Y" : "N");
    rec->fldRef("USER_ID_LIST").setFromStr(u.list);
    return file.addRecordPF();
  }
  static std::string field(UserFileObj& file, const char* name) {
    return file.userRec()->fldRef(name).cvtToStr();
  }

  TempIni ini_;
};

}  // namespace vr::test
