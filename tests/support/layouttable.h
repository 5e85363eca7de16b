// A record layout as the tests table it, and the check of a file definition
// against such a table: description, record length, the 10-byte header,
// every field (name as stored, type, length, label, no flags, fixed offset)
// and every index (duplicates allowed or not, segment fields).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/vrfiledef.h"
#include "data/vrflddef.h"

namespace vr::test {

struct TabledField {
  const char* name;
  int type;
  int length;
  int offset;  // -1: the variable part
  const char* label;
};

struct TabledLayout {
  const char* name;
  FileDefObj* def;
  const char* title;
  int recLen;
  std::vector<TabledField> fields;
  std::vector<std::vector<std::string>> indexes;
  std::vector<bool> dups;
};

// Checks l.def (initialised first) against the table; extra(field, its
// definition) adds a file's own checks of each field.
inline void expectTabledLayout(const TabledLayout& l,
                               void (*extra)(const TabledField&, const FldDefObj&) = nullptr) {
  SCOPED_TRACE(l.name);
  l.def->staticFileInit();
  EXPECT_EQ(l.def->getDescription(), l.title);
  EXPECT_EQ(l.def->getRecLen(), l.recLen);
  EXPECT_EQ(l.def->hdrLen(), 10);
  ASSERT_EQ(l.def->getFldCount(), static_cast<int>(l.fields.size()));
  for (const TabledField& f : l.fields) {
    SCOPED_TRACE(f.name);
    FldDefObj* d = l.def->searchFldName(f.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, f.name);  // stored in the case shown
    EXPECT_EQ(d->type, f.type);
    EXPECT_EQ(d->length, f.length);
    EXPECT_EQ(d->label, f.label);
    EXPECT_EQ(d->flags, 0u);
    if (f.offset >= 0) EXPECT_EQ(l.def->getFldOffset(f.name), f.offset);
    if (extra != nullptr) extra(f, *d);
  }
  ASSERT_EQ(l.def->getIndexCount(), static_cast<int>(l.indexes.size()));
  ASSERT_EQ(l.dups.size(), l.indexes.size());
  for (size_t i = 0; i < l.indexes.size(); ++i) {
    SCOPED_TRACE(i + 1);
    IndexDefObj* idx = l.def->getIndDef(static_cast<int>(i + 1));
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ((idx->flags & IDX_ALLOW_DUPS) != 0, l.dups[i]);
    ASSERT_EQ(idx->segments.size(), l.indexes[i].size());
    for (size_t s = 0; s < idx->segments.size(); ++s) EXPECT_EQ(idx->segments[s].fieldName, l.indexes[i][s]);
  }
}

}  // namespace vr::test
