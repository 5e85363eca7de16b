// Settings-tree variables (attached, unbound, without storage) and the
// auto-saving VrAuto.
#include <gtest/gtest.h>

#include <string>

#include "settings_fixture.h"

namespace vr::test {
namespace {

// The first variable to attach creates the node "Days" with its default of 30 and takes its scope,
// 2, from the folder. A later one under the same name joins that node, so its own default of 99 is
// never used.
TEST_F(SettingsTest, AttachedVariablesShareTheirNode) {
  ReziExFolder folder(2, "Search|Index Date", 0x3f);
  VrReziExWrap<int32_t, int32_t> a(&folder, "Days", 30);
  ASSERT_NE(a.node(), nullptr);
  EXPECT_EQ(a.scope(), 2);
  VrReziExWrap<int32_t, int32_t> b(&folder, "Days", 99);
  EXPECT_EQ(b.node(), a.node());
  EXPECT_EQ(b.get(), 30);  // the node's value, not its own default
  // Assignment goes through to the shared node, and b's conversion refreshes from there, so 45
  // shows up without a read or write call.
  a = 45;
  EXPECT_EQ(static_cast<const int32_t&>(b), 45);

  // Without storage until attached.
  VrReziExWrap<int32_t, int32_t> c(nullptr, "Days", 1);
  EXPECT_FALSE(c.read());
  EXPECT_EQ(c.read().getMsg(), "The operation failed");
  EXPECT_FALSE(c.write());
  EXPECT_EQ(c.get(), 1);
  // Attaching late follows the same rule: the node's 45 replaces the 1 that c held on its own.
  c.setFolder(&folder);
  EXPECT_EQ(c.get(), 45);

  // Another node type under the name: write fails, node unchanged.
  ASSERT_EQ(folder.addChild(new ReziExData<bool>("Flag", true)), 1);
  VrReziExWrap<int32_t, int32_t> wrong(&folder, "Flag", 3);
  EXPECT_FALSE(wrong.write());
  // The cast checks the type as well as the value: it yields null if the node is no longer a bool
  // one.
  EXPECT_TRUE(dynamic_cast<ReziExData<bool>*>(folder.findChild("Flag", false))->value());
}

TEST_F(SettingsTest, AttachingDoesNotValidateButLoadingDoes) {
  ReziExFolder folder(2, "Search|Index Update Type", 0x3f);
  ASSERT_EQ(folder.addChild(new ReziExData<int32_t>("Docs", 5)), 1);
  VrReziExWrap<int32_t, int32_t, RangeValidate> v(&folder, "Docs", 1);
  EXPECT_EQ(v.get(), 5);
  v = 1;  // accepted and written through to the node
  EXPECT_EQ(v.get(), 1);
  // Setting the node directly goes round the variable's validator. The read that follows refuses
  // 5, yet get still returns it, so a caller that needs a valid value must look at read's result.
  dynamic_cast<ReziExData<int32_t>*>(v.node())->setValue(5);
  RVal r = v.read();
  EXPECT_FALSE(r);
  EXPECT_EQ(v.get(), 5);  // get refreshes from the node
}

// The folder is on the heap so that it can go before the variable. The variable must then drop its
// node pointer and fall back on its own copy, 3.
TEST_F(SettingsTest, FolderGoneFirstLeavesTheVariableWithoutStorage) {
  auto* folder = new ReziExFolder(2, "Prefs", 0);
  VrReziExWrap<int16_t, int16_t> v(folder, "Acct", 3);
  ASSERT_NE(v.node(), nullptr);
  delete folder;  // deletes the node
  EXPECT_EQ(v.node(), nullptr);
  EXPECT_EQ(v.get(), 3);
  EXPECT_FALSE(v.write());
}

TEST_F(SettingsTest, UnboundVariableReachesTheStorageAtOnce) {
  VrReziExWrap<int32_t, int32_t> v(2, "Search|Count", 7);
  EXPECT_TRUE(v.write());
  EXPECT_EQ(records(), (std::vector<std::string>{"2/Search/Count/Search:3=7"}));
  VrReziExWrap<int32_t, int32_t> w(2, "Search|Count", 1);
  EXPECT_TRUE(w.read());
  EXPECT_EQ(w.get(), 7);
  ReziExFolder folder(2, "Search", 0);
  // A variable built with a scope and a path stays unbound: setFolder gives it no node.
  w.setFolder(&folder);
  EXPECT_EQ(w.node(), nullptr);

  // A path without a bar names no folder and entry. Writing fails, but reading reports success and
  // leaves the default.
  VrReziExWrap<int32_t, int32_t> flat(2, "NoBar", 4);
  EXPECT_FALSE(flat.write());
  EXPECT_TRUE(flat.read());
  EXPECT_EQ(flat.get(), 4);

  VrReziExWrap<bool, bool> ini(7, "Search|First Time", true);
  EXPECT_TRUE(ini.write());
  EXPECT_EQ(rawIni("Search", "First Time"), "true");
}

// Counts the saves that reach the storage.
struct CountingBool : VrReziExWrap<bool, bool> {
  using VrReziExWrap::VrReziExWrap;
  RVal write() override {
    // Counted before the base call, so attempts that fail are counted too.
    ++saves;
    return VrReziExWrap::write();
  }
  // Static, because the saves made by a destructor are checked after the variable is gone.
  static int saves;
};
int CountingBool::saves = 0;

TEST_F(SettingsTest, AutoSavesOnlyWhatChanged) {
  CountingBool::saves = 0;
  {
    VrAuto<CountingBool, bool> first(2, "Search|First Time", true);
    EXPECT_TRUE(first.loaded());
    EXPECT_TRUE(first.inSync());
    EXPECT_TRUE(first.get());
  }
  EXPECT_EQ(CountingBool::saves, 0);
  EXPECT_TRUE(records().empty());
  {
    VrAuto<CountingBool, bool> first(2, "Search|First Time", true);
    first = false;
    EXPECT_FALSE(first.inSync());
    EXPECT_EQ(CountingBool::saves, 0);
  }
  EXPECT_EQ(CountingBool::saves, 1);
  {
    VrAuto<CountingBool, bool> first(2, "Search|First Time", true);
    EXPECT_FALSE(first.get());
    // Setting the value already stored succeeds without a save. Setting a new one saves at once,
    // and the destructor then finds nothing left to do.
    EXPECT_TRUE(first.set(false));
    EXPECT_EQ(CountingBool::saves, 1);
    EXPECT_TRUE(first.set(true));
    EXPECT_EQ(CountingBool::saves, 2);
  }
  EXPECT_EQ(CountingBool::saves, 2);

  // A save that fails in set is tried again at destruction.
  {
    VrAuto<CountingBool, bool> bad(2, "NoBar", true);
    EXPECT_FALSE(bad.set(false));
    EXPECT_EQ(CountingBool::saves, 3);
  }
  EXPECT_EQ(CountingBool::saves, 4);

  std::string error;
  // A constructor cannot return its load result, so the message goes to the string passed last and
  // loaded() stays false.
  VrAuto<CountingBool, bool> noScope(-1, "Search|X", true, &error);
  EXPECT_EQ(error, "The operation failed");
  EXPECT_FALSE(noScope.loaded());
}

}  // namespace
}  // namespace vr::test
