// The serialized records of the backup: the installation id and its array,
// and the archive's header member.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/arqmetadata.h"
#include "backup/installid.h"
#include "core/vrappstate.h"

namespace vr {
namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error or a cast at each
// call.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

void append(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

// The object is taken by non-const reference because the same Serialize also loads; the direction
// comes from the archive's mode.
template <class T>
std::vector<uint8_t> stored(T& obj) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  obj.Serialize(ar);
  return buffer;
}

TEST(InstallationIdTest, ArrayStoresCountThenTextsAndLoadingAppends) {
  InstallationIdAry ary;
  ary.ids.emplace_back("AB12C");
  ary.ids.emplace_back("XY");
  // The count 2 takes four bytes, low byte first; each text then has a one-byte length, here 5 for
  // AB12C.
  std::vector<uint8_t> expected = bytes({2, 0, 0, 0, 5});
  append(expected, "AB12C");
  expected.push_back(2);
  append(expected, "XY");
  const std::vector<uint8_t> form = stored(ary);
  EXPECT_EQ(form, expected);

  // The array starts with an entry so that a load which cleared it first would show: OLD must stay
  // at index 0, ahead of the loaded ids.
  InstallationIdAry into;
  into.ids.emplace_back("OLD");
  VrArchive in(form.data(), form.size());
  into.Serialize(in);
  ASSERT_EQ(into.ids.size(), 3u);
  EXPECT_EQ(into.ids[0].toString(), "OLD");
  EXPECT_EQ(into.ids[1].toString(), "AB12C");
  EXPECT_EQ(into.ids[2].toString(), "XY");

  // A count beyond the data stops at the end of the data.
  const std::vector<uint8_t> lying = bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 'A'});
  // The count reads as 0x7FFFFFFF while only the text A follows, so the load has to end with the
  // archive's exception when it looks for the second text.
  InstallationIdAry partial;
  VrArchive bad(lying.data(), lying.size());
  EXPECT_THROW(partial.Serialize(bad), VrArchiveException);
}

TEST(InstallationIdTest, EmptyIdIsOneZeroByteAndCopiesAreIndependent) {
  InstallationId empty("");
  EXPECT_EQ(stored(empty), bytes({0}));
  // A null pointer is accepted and counts as the empty text.
  InstallationId none(nullptr);
  EXPECT_EQ(none.toString(), "");

  InstallationId a("AAAAA");
  InstallationId b(a);
  b = InstallationId("BB");
  EXPECT_EQ(a.toString(), "AAAAA");
  EXPECT_EQ(b.toString(), "BB");
  // Assigning through a reference makes this a self-assignment without naming a on both sides,
  // which compilers may warn about; the text must survive it.
  InstallationId& self = a;
  a = self;
  EXPECT_EQ(a.toString(), "AAAAA");
  // toString gives the member itself.
  EXPECT_EQ(&a.toString(), &a.toString());
}

// The header member's bytes: class record, scope, time, creator, six
// versions, then 999 slots.
std::vector<uint8_t> headerBytes(uint32_t time, const std::string& creator,
                                 const std::vector<std::string>& versions,
                                 const std::vector<std::tuple<int, uint32_t, std::string, std::string>>& slots) {
  // The class record is the tag FF FF, then 1 and the name's length 0x0B (11) as two-byte values,
  // low byte first, as MFC archives introduce a class.
  std::vector<uint8_t> v = bytes({0xFF, 0xFF, 0x01, 0x00, 0x0B, 0x00});
  append(v, "ARQMetaData");
  for (int b : {1, 0, 0, 0}) v.push_back(static_cast<uint8_t>(b));
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(time >> (8 * k)));
  // Texts carry a single length byte here, so the expected texts given to this helper must stay
  // short.
  v.push_back(static_cast<uint8_t>(creator.size()));
  append(v, creator);
  for (const auto& s : versions) {
    v.push_back(static_cast<uint8_t>(s.size()));
    append(v, s);
  }
  // Every slot is written, used or not: an unlisted one is a zero number and two empty texts, six
  // bytes. If a slot were listed twice, the later entry would win, since the search does not stop
  // at a match.
  for (int i = 0; i < kArqClientSlots; ++i) {
    uint32_t number = 0;
    std::string name, folder;
    for (const auto& [slot, n, nm, f] : slots)
      if (slot == i) number = n, name = nm, folder = f;
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(number >> (8 * k)));
    v.push_back(static_cast<uint8_t>(name.size()));
    append(v, name);
    v.push_back(static_cast<uint8_t>(folder.size()));
    append(v, folder);
  }
  return v;
}

std::vector<uint8_t> writeHeader(const ARQMetaData& h) {
  std::vector<uint8_t> buffer;
  VrArchive ar(VrArchive::store, buffer);
  // WriteObject puts the class record ahead of the fields; calling Serialize directly would leave
  // it out and the expected bytes would not match.
  ar.WriteObject(&h);
  return buffer;
}

TEST(ArqMetaDataTest, GoldenBytesEmptyAndWithClients) {
  // Set before the header is constructed, because the constructor takes the creator from it.
  appState().currentUserId = "VRCONV15";
  ARQMetaData empty;
  EXPECT_EQ(empty.creator, "VRCONV15");
  empty.created = 0x01020304;
  std::vector<uint8_t> form = writeHeader(empty);
  EXPECT_EQ(form, headerBytes(0x01020304, "VRCONV15", {"", "", "", "", "", ""}, {}));
  // 6 and 11 for the class record and its name, 4 for the scope, 4 for the time, 9 for the creator
  // with its length, 6 empty versions and 999 slots of 6 bytes: 6,034 in all.
  EXPECT_EQ(form.size(), 6u + 11 + 4 + 4 + 9 + 6 + 999u * 6);

  ARQMetaData full;
  full.created = 0x6000AB12;
  // The versions are stored for indexes 0, 1, 2, 4, 5 and 6 in that order. Index 3 has no place:
  // setting it changes nothing and reading it gives an empty text.
  full.progVers(0, "VRXV15");
  full.progVers(2, "VRXV15A");
  full.progVers(4, "VRXV15");
  full.progVers(6, "VRXV15");
  full.progVers(3, "IGNORED");
  full.clientNumbers[0] = 1;
  full.clientNames[0] = "Smith & Co";
  full.clientFolders[0] = "C:\\GL\\CL1\\";
  // Slot 998 is the last of the 999, so this checks the far end of the table as slot 0 checks its
  // start.
  full.clientNumbers[998] = 0x01020304;
  full.clientNames[998] = "Last";
  full.clientFolders[998] = "GL\\LAST\\";
  EXPECT_EQ(full.progVers(3), "");
  EXPECT_EQ(writeHeader(full),
            headerBytes(0x6000AB12, "VRCONV15", {"VRXV15", "", "VRXV15A", "VRXV15", "", "VRXV15"},
                        {{0, 1, "Smith & Co", "C:\\GL\\CL1\\"}, {998, 0x01020304, "Last", "GL\\LAST\\"}}));
}

TEST(ArqMetaDataTest, ReadBackEqualsDespiteOtherTimeAndUserAndFolderCaseCounts) {
  appState().currentUserId = "VRCONV15";
  ARQMetaData h;
  h.created = 1000;
  h.progVers(5, "VRXV15");
  h.clientNumbers[4] = 12;
  h.clientNames[4] = "Client";
  h.clientFolders[4] = "GL\\C12\\";
  const std::vector<uint8_t> form = writeHeader(h);

  // The user changes before the load, so a creator of VRCONV15 afterwards can only come from the
  // stored bytes.
  appState().currentUserId = "OTHER";
  VrArchive in(form.data(), form.size());
  std::unique_ptr<ARQMetaData> back(in.ReadObjectOf<ARQMetaData>());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->creator, "VRCONV15");
  EXPECT_EQ(back->created, 1000);
  EXPECT_EQ(back->progVers(5), "VRXV15");
  ARQMetaData now;  // other time, other user
  now.progVers(5, "VRXV15");
  now.clientNumbers[4] = 12;
  now.clientNames[4] = "Client";
  now.clientFolders[4] = "GL\\C12\\";
  // Equality leaves out creator and time, which differ here; the table below shows what does
  // count, one change at a time.
  EXPECT_TRUE(now == *back);

  struct Change {
    const char* what;
    void (*apply)(ARQMetaData&);
  };
  const Change changes[] = {
      {"folder case", [](ARQMetaData& x) { x.clientFolders[4] = "gl\\C12\\"; }},
      {"name", [](ARQMetaData& x) { x.clientNames[4] = "client"; }},
      {"number", [](ARQMetaData& x) { x.clientNumbers[4] = 13; }},
      {"version case", [](ARQMetaData& x) { x.progVers(5, "vrxv15"); }},
      {"other product", [](ARQMetaData& x) { x.progVers(1, "VRXV15"); }},
      {"scope", [](ARQMetaData& x) { x.scope = 2; }},
  };
  for (const Change& c : changes) {
    // A fresh copy for each change, so that no earlier difference can hide one that the comparison
    // misses.
    ARQMetaData other(now);
    c.apply(other);
    EXPECT_FALSE(other == *back) << c.what;
  }
  ARQMetaData assigned;
  assigned = *back;
  EXPECT_TRUE(assigned == *back);
  EXPECT_EQ(assigned.creator, "VRCONV15");

  // Every truncation of the form fails as an archive error.
  for (size_t cut = 0; cut < form.size(); cut += 97) {
    VrArchive part(form.data(), cut);
    EXPECT_THROW(delete part.ReadObjectOf<ARQMetaData>(), VrArchiveException) << cut;
  }
}

}  // namespace
}  // namespace vr
