// The exception list the synchronisation view tests share: one file with
// two records; record 1 has the fields Name and City, record 2 the field
// Phone; system A's change of record 1 is the later one.
#pragma once

#include "data/vrcatchup.h"

namespace vr {

inline SyncData twoRecordSample() {
  SyncData d(nullptr, nullptr);
  SyncExcpRecObj file;
  file.kind = 1;
  file.description = "Client File";
  SyncExcpRecObj r1;
  r1.description = "Client Number: C1";
  r1.firstField = 0;
  r1.fieldCount = 2;
  r1.useB = 1;
  r1.a = {5, "01/02/2026  10:00 A  ANN", 100, 500, 0};
  r1.b = {6, "01/01/2026  09:00 A  BOB", 99, 900, 0};
  SyncExcpRecObj r2;
  r2.description = "Client Number: C2";
  r2.firstField = 2;
  r2.fieldCount = 1;
  r2.useB = 1;
  r2.a = {7, "Not Available", 0, -1, 0};
  r2.b = {8, "01/03/2026  08:00 A  BOB", 101, 100, 0};
  d.entries = {file, r1, r2};
  d.fields = {{"Name", "A-name", 0, "B-name"}, {"City", "Austin", 0, "Boston"}, {"Phone", "1", 0, "2"}};
  return d;
}

}  // namespace vr
