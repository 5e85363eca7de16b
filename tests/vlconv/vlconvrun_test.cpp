// The case-management step end to end on folders of the version-14 writer:
// every record of every file read back against what the writer stored and
// the rules of the new fields (written here, apart from the converters);
// the merged definitions, lookups and stamps; the archive, import and
// cross-reference files; the file list; the search indexes switched off;
// the e-mail cross-references rebuilt; a second run (the step killed and
// run again: vlconvkill_test.cpp).
#include "vlconvrun.h"

namespace vr::test {
namespace {

TEST_F(VLConvRunTest, EveryFileConvertedRecordForRecord) {
  writeSample();
  std::vector<std::string> files = {"vlsystem\\vlclient", "vlsystem\\coimain", "vlsystem\\coiphon", "vremxref"};
  const std::vector<std::string> lines = runStep(&files);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(ui_.reports.empty());

  expectEveryRecordCarried();

  // The merged client definition.
  auto client = storedDef("VLSYSTEM\\VLCLIENT");
  ASSERT_NE(client->searchFldName("QBListID_1"), nullptr);
  EXPECT_EQ(client->searchFldName("QBListID_1")->flags & FLD_SYSTEM, 0u);
  ASSERT_NE(client->searchFldName("QBListID"), nullptr);
  EXPECT_NE(client->searchFldName("QBListID")->flags & FLD_SYSTEM, 0u);
  EXPECT_EQ(client->searchFldName("Injury_Type")->lookupFile, 18);
  EXPECT_EQ(client->searchFldName("History_Ref")->lookupFile, 16);
  EXPECT_EQ(client->searchFldName("Firm_User")->lookupFile, 1024);
  const int byQB = client->searchIndName("By Firm QB");
  ASSERT_GT(byQB, 0);
  EXPECT_EQ(client->getIndDef(byQB)->segments[0].fieldName, "QBListID_1");
  EXPECT_TRUE(client->hdrFlag(HDR_USER_DEFINED));
  // The firm's lookup file is told its flat index in the new list; the
  // client-related file with more flag bits stays client-related.
  EXPECT_EQ(storedDef("PI\\PITYPE")->searchFldName("Lookup_ID")->lookupFile, 18);
  EXPECT_EQ(storedDef("PI\\PICASE")->searchFldName("Lookup_ID"), nullptr);
  EXPECT_EQ(storedDef("VLSYSTEM\\VLCAL")->searchFldName("CLActive")->type, FT_BOOLEAN);
  // The firm's fields whose names narrower built-in fields took keep their
  // widths under the new names.
  for (const auto& [file, name, builtInType] :
       {std::tuple<const char*, const char*, int32_t>{"VLSYSTEM\\VLCLIENT", "AX_Integration", FT_BOOLEAN},
        std::tuple<const char*, const char*, int32_t>{"VLSYSTEM\\VLDOCMGT", "Coded_Name_Only", FT_ALPHA}}) {
    auto def = storedDef(file);
    const FldDefObj* firm = def->searchFldName(std::string(name) + "_1");
    const FldDefObj* builtIn = def->searchFldName(name);
    ASSERT_NE(firm, nullptr) << file;
    ASSERT_NE(builtIn, nullptr) << file;
    EXPECT_EQ(firm->type, FT_ALPHA) << file;
    EXPECT_EQ(firm->length, std::string(name) == "AX_Integration" ? 20 : 40) << file;
    EXPECT_EQ(firm->flags & FLD_SYSTEM, 0u) << file;
    EXPECT_EQ(builtIn->type, builtInType) << file;
    EXPECT_NE(builtIn->flags & FLD_SYSTEM, 0u) << file;
  }
  // The related party's e-mail field, stored as E-Mail in version 14, is an
  // E-Mail field again.
  EXPECT_EQ(storedDef("VLSYSTEM\\VLRELATE")->searchFldName("Email_Address")->type, FT_EMAIL);

  // The cross-references carry the field's number in the new layout.
  const int referredBy = client->getFldPhyNo("Referred_By");
  for (const Record& x : recordsOf("VLSYSTEM\\VLXREF")) EXPECT_EQ(field(x, "Field_No"), std::to_string(referredBy));
  for (int n = 1; n <= 3; ++n) {
    auto f = openStored("VLSYSTEM\\VLCLIENT");
    ASSERT_EQ(f->readSeqNo(n), 1);
    auto* rp = dynamic_cast<RelPty*>(f->record()->fldPtr("Referred_By"));
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->xrefSeqNo(), n);
  }

  // Archive index: the same keys, the archive sizes recorded; an archive
  // number with an index file alone has no row.
  const auto keys = indexKeys("VLArc0.idx");
  for (const auto& [key, value] : v14::caseMgmtArchiveKeys()) EXPECT_EQ(keys.count(key) ? keys.at(key) : 0, value);
  EXPECT_GT(keys.size(), v14::caseMgmtArchiveKeys().size());
  EXPECT_FALSE(vrFileExists("VLArc0_15.idx"));
  EXPECT_FALSE(vrFileExists("VLArc0_14.idx"));
  EXPECT_TRUE(vrFileExists("VRV14OLD\\VLArc0_14.idx"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Doc. Archive #2 (vlarc2):"), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Doc. Archive Index (VLArc0):"), 1);

  // The e-mail cross-reference file was converted (no rebuild in this run).
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Email Cross-Ref. (vremxref):"), 1);

  // Search indexes switched off after a version-14 list; COI files gone.
  EXPECT_TRUE(vlSearchDisabled());
  EXPECT_FALSE(vrFileExists("VLSYSTEM\\COIMAIN.IDX"));
  EXPECT_FALSE(vrFileExists("VLSYSTEM\\COIPHON.IDX"));
  EXPECT_EQ(vlSearchUpdateTypes().conflict, 2);
  EXPECT_EQ(vlSearchUpdateTypes().emailAttachments, 2);
  EXPECT_EQ(vlSearchUpdateTypes().linkedDocuments, 2);
  EXPECT_EQ(files, std::vector<std::string>{});

  // No mirror, link or history record written.
  EXPECT_FALSE(vrFileExists("VLSYSTEM\\VLSYNCAX.dat"));
  EXPECT_FALSE(vrFileExists("axsyncvl.dat"));

  // The file list: stamped, the instant-message file inserted, the rest as
  // it was.
  v14::VLListContent list = v14::caseMgmtSampleList(options_);
  list.id = "VRXV15A";
  list.areas[0].files.insert(list.areas[0].files.begin() + 17, {"VLEJOT", "eJot", 0x10C1});
  EXPECT_EQ(fileBytes("vlo3lst.dat"), v14::vlListBytes(list));
  EXPECT_EQ(vlFileList(), nullptr);
  EXPECT_EQ(vlSettings().decimals, 3);

  // The log section, line for line.
  auto at = std::find(lines.begin(), lines.end(), "Veltrano Conversion");
  ASSERT_NE(at, lines.end());
  const std::vector<std::string> section(at, lines.end());
  const std::vector<std::string> want = {
      "Veltrano Conversion",
      "-------------------",
      "Client (vlsystem\\vlclient):",
      "  Changing \"Email_Address\" field type from \"Alpha\" to \"E-Mail\".",
      "  Renaming field ID from \"QBListID\" to \"QBListID_1\".",
      "  Renaming field ID from \"AX_Integration\" to \"AX_Integration_1\".",
      "  Add Field \"QBListID\"",
      "  Add Field \"AX_Integration\"",
      "  Renaming segment 1 in \"By Firm QB\" index from \"QBListID\" to \"QBListID_1\".",
      "   *** Data changed ***",
      "Journal (vlsystem\\vljrnl):",
      "  Changing \"To_From\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"To_From\" field length from \"101\" to \"45001\".",
      "  Changing \"Email_To\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"Email_To\" field length from \"101\" to \"45001\".",
      "  Changing \"Email_From\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"Email_CC\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"Email_CC\" field length from \"101\" to \"45001\".",
      "  Changing \"Email_BCC\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"Email_BCC\" field length from \"101\" to \"45001\".",
      "   *** Data changed ***",
      "Calendar (vlsystem\\vlcal):",
      "  Add Field \"CLActive\"",
      "  Add Index \"VavivEre Plans\"",
      "   *** Data changed ***",
      "Document Management (vlsystem\\vldocmgt):",
      "  Renaming field ID from \"Coded_Name_Only\" to \"Coded_Name_Only_1\".",
      "  Add Field \"Coded_Name_Only\"",
      "  Add Field \"Assemb_Name_Only\"",
      "  Add Index \"Coded Name Only\"",
      "  Add Index \"Assembled Name Only\"",
      "   *** Data changed ***",
      "Related Party (vlsystem\\vlrelate):",
      "  Changing \"Email_Address\" field type from \"Alpha\" to \"E-Mail\".",
      "  Changing \"Email_Address\" field length from \"101\" to \"45001\".",
      "   *** Data changed ***",
      "Rel. Party Category (vlsystem\\vlrellnk):",
      "Record History (vlsystem\\vlaudit):",
      "Injury Type (pi\\pitype):",
      "   *** File definition changed ***",
      "Injury Case (pi\\picase):",
      "   *** Data changed ***",
      "Doc. Archive Index (VLArc0):",
      "   *** TP changed ***",
      "Doc. Archive #1 (vlarc1):",
      "Cross-Ref. (vlsystem\\vlxref):",
      "Import Wizard (vlsystem\\vlimptfm):",
      "Import Wizard (vlsystem\\vlimpdfn):",
      "Email Cross-Ref. (vremxref):",
      "   *** Index changed ***",
      // The listed files this folder does not have, named after the others.
      "Fee (vlsystem\\vlfee): not found, not converted.",
      "Cost (vlsystem\\vlcost): not found, not converted.",
      "Calendar Code (vlsystem\\vlcalcod): not found, not converted.",
      "Timekeeper (vlsystem\\vlempl): not found, not converted.",
      "Category (vlsystem\\vlcat): not found, not converted.",
      "Transaction Code (vlsystem\\vltcode): not found, not converted.",
      "Task Code (vlsystem\\vltbcode): not found, not converted.",
      "Location (vlsystem\\vlloc): not found, not converted.",
      "Text Macro (vlsystem\\vlmacro): not found, not converted.",
      "Secure Client (vlsystem\\vlseccas): not found, not converted.",
      "Complete"};
  EXPECT_EQ(section.size(), want.size());
  for (size_t i = 0; i < std::max(section.size(), want.size()); ++i) {
    EXPECT_EQ(i < section.size() ? section[i] : "<none>", i < want.size() ? want[i] : "<none>") << "line " << i;
  }
  EXPECT_EQ(messages_, 0);
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {


TEST_F(VLConvRunTest, RebuiltCrossReferencesAreNumberedOnAndReindexed) {
  writeSample();
  startRebuild();
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Email Cross-Ref. (vremxref):"), 0);
  EXPECT_FALSE(rebuildEmailXRef);
  EXPECT_EQ(convEmailXRefFile, nullptr);
  EXPECT_FALSE(productInProgress(kEmailXRefRebuildMark));
  EXPECT_FALSE(productInProgress(PROD_CASEMGMT));

  // The client entries: one per key value not yet used and one for the
  // address itself ("Name", the name in its "first last" form, "Contact"),
  // then the related parties' ("RP_Key", "Name", "Organization"), numbered
  // on from the three entries of the user file.
  using Entries = std::set<std::pair<std::string, std::string>>;
  std::map<int, Entries> want;
  for (int n = 1; n <= options_.records; ++n) {
    if (n % 2 == 0) continue;
    const std::string name = v14::vlSampleClientName(n);
    const std::string contact = v14::vlSampleClientContact(n);
    auto& keys = want[n];
    if (!name.empty()) keys.insert({"NAME", name});
    // Every client has a name without a "/" but these: the empty key names
    // the reversed form, which is new only for them.
    if (n == 5) keys.insert({"", "John Smith"});
    if (n == 7) keys.insert({"", "Dup Dup"});
    // Client 7's contact "Dup Dup" was written under the empty key already.
    if (!contact.empty() && n != 7) keys.insert({"CONTACT", contact});
    keys.insert({"EMAIL_ADDRESS", "client" + std::to_string(n) + "@firm.com"});
  }
  ASSERT_EQ(want.at(7).count({"CONTACT", "Dup Dup"}), 0u);
  ASSERT_EQ(want.at(11).size(), 2u);  // no name: the contact and the address
  std::map<int, Entries> wantParties;
  for (int n = 1; n <= options_.records; ++n) {
    const std::string address = v14::vlSampleRelPtyEmail(n);
    if (address.empty()) continue;
    auto& keys = wantParties[n];
    keys.insert({"RP_KEY", "PARTY" + std::to_string(n)});
    keys.insert({"NAME", "Party " + std::to_string(n)});
    if (n % 4 != 0) keys.insert({"ORGANIZATION", "Org " + std::to_string(n)});
    keys.insert({"EMAIL_ADDRESS", address});
  }
  ASSERT_FALSE(wantParties.empty());
  std::map<int, Entries> got;
  std::map<int, Entries> gotParties;
  const auto entries = xrefBySeq();
  int expectedSeq = 4;
  bool partiesBegun = false;
  for (const auto& [seq, r] : entries) {
    EXPECT_EQ(seq, expectedSeq++);
    if (seq < 7) {
      EXPECT_EQ(field(r, "AOP_File_Name"), "VRUSER");
      continue;
    }
    EXPECT_EQ(field(r, "AOP_Name"), "VLSYSTEM");
    const int owner = std::stoi(field(r, "Ref_Seq_No"));
    if (field(r, "AOP_File_Name") == "VLRELATE") {
      // The related-party file is converted after the client file.
      partiesBegun = true;
      EXPECT_EQ(field(r, "Email_Address"), v14::vlSampleRelPtyEmail(owner));
      EXPECT_EQ(field(r, "Secure_Client"), owner % 3 == 0 ? "Y" : "N");
      EXPECT_EQ(field(r, "Client_RP_Key"), "PARTY" + std::to_string(owner));
      gotParties[owner].insert({field(r, "Key_FN"), field(r, "Key")});
      continue;
    }
    ASSERT_EQ(field(r, "AOP_File_Name"), "VLCLIENT");
    EXPECT_FALSE(partiesBegun);
    EXPECT_EQ(field(r, "Email_Address"), "client" + std::to_string(owner) + "@firm.com");
    EXPECT_EQ(field(r, "Secure_Client"), marksOf(owner) & 1 ? "Y" : "N");
    EXPECT_EQ(field(r, "Client_RP_Key"), old_.at("vlsystem\\vlclient")[static_cast<size_t>(owner - 1)].at("Client_ID"));
    got[owner].insert({field(r, "Key_FN"), field(r, "Key")});
  }
  EXPECT_EQ(gotParties, wantParties);
  EXPECT_EQ(got, want);
  // The file's counter follows the last number; its indexes were rebuilt.
  {
    auto f = openStored("vremxref");
    ASSERT_TRUE(f->isOpen());
    EXPECT_EQ(f->serialCounter(), expectedSeq - 1);
  }
  EmailXRefFileObj xref(CTF_QUIET);
  ASSERT_TRUE(xref.opened());
  xref.setIndex(1);
  int viaIndex = 0;
  for (int r = xref.stepRecord(CT_FIRST); r == 1; r = xref.stepRecord(CT_NEXT)) ++viaIndex;
  EXPECT_EQ(viaIndex, static_cast<int>(entries.size()));
}

TEST_F(VLConvRunTest, ASecondRunChangesNothing) {
  writeSample();
  runStep();
  const auto first = snapshot();
  const std::string list = fileBytes("vlo3lst.dat");
  const auto keys = indexKeys("VLArc0.idx");
  std::map<std::string, std::vector<std::string>> defs;
  for (const auto& [name, records] : first) defs[name] = storedDef(name)->defOrder();
  ui_.boxes.clear();
  const std::vector<std::string> lines = runStep();
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(fileBytes("vlo3lst.dat"), list);
  EXPECT_EQ(indexKeys("VLArc0.idx"), keys);
  for (const auto& [name, order] : defs) EXPECT_EQ(storedDef(name)->defOrder(), order) << name;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("***"), std::string::npos) << l;
    EXPECT_EQ(l.find("  Renaming"), std::string::npos) << l;
    EXPECT_EQ(l.find("  Add "), std::string::npos) << l;
  }
  EXPECT_FALSE(vlSearchDisabled());
}


}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

TEST_F(VLConvRunTest, RecordsKeepTheirReferencesWhenTheCrossReferenceFileIsMissing) {
  writeSample();
  fs::remove("VLSYSTEM/VLXREF.dat");
  fs::remove("VLSYSTEM/VLXREF.idx");
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.reports.empty());
  const auto after = recordsOf("VLSYSTEM\\VLCLIENT");
  ASSERT_EQ(after.size(), old_.at("vlsystem\\vlclient").size());
  auto f = openStored("VLSYSTEM\\VLCLIENT");
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(f->readSeqNo(n), 1);
    EXPECT_EQ(dynamic_cast<RelPty*>(f->record()->fldPtr("Referred_By"))->xrefSeqNo(), n);
  }
  const std::string told =
      "   *** 3 records keep related-party references whose cross-references could not be updated: "
      "VLSYSTEM\\VLXREF is missing ***";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1);
  EXPECT_EQ(messages_, 1);
  EXPECT_FALSE(vrFileExists("VLSYSTEM\\VLXREF.dat"));
}

TEST_F(VLConvRunTest, LookupsMoveOnceOnly) {
  writeSample();
  const std::string list14 = fileBytes("vlo3lst.dat");
  runStep();
  EXPECT_EQ(storedDef("VLSYSTEM\\VLCLIENT")->searchFldName("Injury_Type")->lookupFile, 18);
  // A killed run leaves the list unstamped with its files converted: the
  // converted files keep their lookups.
  {
    std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
    out << list14;
  }
  runStep();
  EXPECT_EQ(storedDef("VLSYSTEM\\VLCLIENT")->searchFldName("Injury_Type")->lookupFile, 18);
  EXPECT_EQ(storedDef("PI\\PITYPE")->searchFldName("Lookup_ID")->lookupFile, 18);
}

TEST_F(VLConvRunTest, AVersionFourteenListThatHasTheInstantMessageFileMovesNoLookup) {
  v14::VLSampleOptions options;
  options.optionalPart = false;
  writeSample(options);
  // The list already names the instant-message file (as a version-14
  // installation that had it): nothing is inserted, no position moves.
  v14::VLListContent content = v14::caseMgmtSampleList(options);
  content.areas[0].files.push_back({"VLEJOT", "eJot", 0x10C1});
  {
    std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
    out << v14::vlListBytes(content);
  }
  runStep();
  EXPECT_EQ(storedDef("VLSYSTEM\\VLCLIENT")->searchFldName("Injury_Type")->lookupFile, 17);
  EXPECT_EQ(storedDef("VLSYSTEM\\VLCLIENT")->searchFldName("History_Ref")->lookupFile, 16);
  // Stamped, the optional part written as the list reader keeps it.
  VLFileListObj list;
  EXPECT_EQ(list.versionId(), "VRXV15A");
  EXPECT_EQ(list.aopFileCnt(0), 18);
  EXPECT_EQ(list.linkKind(), 0);
}

// A list whose id its reader does not take (another spelling, a flipped
// bit) names none of the files: the step converts nothing, says why, and
// never writes the list back.
void VLConvRunTest::expectListNotTaken(const std::string& id) {
  SCOPED_TRACE(id);
  writeSample();
  v14::VLListContent content = v14::caseMgmtSampleList(v14::VLSampleOptions());
  content.id = id;
  {
    std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
    out << v14::vlListBytes(content);
  }
  const std::string before = fileBytes("vlo3lst.dat");
  {
    VLFileListObj list;
    EXPECT_FALSE(list.isValid());
    EXPECT_FALSE(list.isDamaged());
    EXPECT_EQ(list.aopCount(), 0);
    EXPECT_FALSE(list.updateVersion());
    EXPECT_FALSE(list.writeLists());
  }
  EXPECT_EQ(fileBytes("vlo3lst.dat"), before);
  setVLFileList(std::make_unique<VLFileListObj>());
  productStatus(PROD_CASEMGMT) = STAT_CONVERT;
  registerVLConversion();
  int messages = 0;
  {
    ConvLog log;
    setConvLog(&log);
    EXPECT_FALSE(runProductStep(PROD_CASEMGMT, nullptr, &log));
    setConvLog(nullptr);
    messages = log.messageCount();
  }
  const std::vector<std::string> lines = logLines(kConvLogName);
  const std::string told = "The case-management file list vlo3lst.dat (version id \"" + id +
                           "\") could not be read; no case-management file was converted.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1);
  EXPECT_GE(messages, 1);
  EXPECT_EQ(fileBytes("vlo3lst.dat"), before);
  for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(v14::VLSampleOptions()))
    EXPECT_EQ(storedVersion(f.recipe.name), "") << f.recipe.name;
}

TEST_F(VLConvRunTest, AListInLowerCaseIsNeitherConvertedNorWritten) { expectListNotTaken("vl14"); }
TEST_F(VLConvRunTest, AListWithALongerIdIsNeitherConvertedNorWritten) { expectListNotTaken("VL14b"); }

// One flipped bit in a name of the list (a system file's, an area's): every
// file the list names is converted or named in the log with why not, and
// the data the list no longer reaches is named in counted lines. The list
// keeps its version-14 id and the programs stay, so that once the list is
// mended a later run converts what is left.
TEST_F(VLConvRunTest, EveryListedFileIsConvertedOrNamedInTheLog) {
  writeSample();
  const std::string whole = fileBytes("vlo3lst.dat");
  std::string bytes = whole;
  const size_t client = bytes.find(std::string("VLCLIENT\0", 9));
  const size_t area = bytes.find(std::string("PI\0Personal", 11));
  ASSERT_NE(client, std::string::npos);
  ASSERT_NE(area, std::string::npos);
  bytes[client + 7] ^= 0x01;  // VLCLIENT -> VLCLIENU
  bytes[area + 1] ^= 0x01;    // PI -> PH
  {
    std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const std::vector<std::string> lines = runStep();
  EXPECT_TRUE(ui_.reports.empty());
  VLFileListObj list;
  ASSERT_TRUE(list.isValid());
  int named = 0;
  int converted = 0;
  for (int j = 0; j < list.aopCount(); ++j) {
    for (int k = 0; k < list.aopFileCnt(j); ++k) {
      const std::string file = list.aopFullName(j, k);
      SCOPED_TRACE(file);
      if (vrFileExists((file + ".dat").c_str())) {
        EXPECT_EQ(storedVersion(file), kDefVersion);
        ++converted;
        continue;
      }
      // The instant-message file is new in version 15: nothing to convert.
      if (j == 0 && k == 17) continue;
      const std::string line = list.aopFileTitle(j, k) + " (" + lowered(file) + "): not found, not converted.";
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
      ++named;
    }
  }
  EXPECT_GT(converted, 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Client (vlsystem\\vlclienu): not found, not converted."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Injury Type (ph\\pitype): not found, not converted."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Injury Case (ph\\picase): not found, not converted."), 1);
  EXPECT_GE(named, 3);
  // What the list no longer reaches: the area whose folder is not there,
  // the client file it no longer names.
  const int ph = list.aopNo("PH");
  ASSERT_GE(ph, 0);
  const std::string lost =
      "Area " + list.aop(ph)->title + " (ph): its folder was not found; none of its files were converted.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lost), 1) << lost;
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "vlsystem\\vlclient.dat: a data file the file list vlo3lst.dat does not name, not converted."),
            1);
  EXPECT_EQ(storedVersion("VLSYSTEM\\VLCLIENT"), "");
  EXPECT_EQ(storedVersion("PI\\PICASE"), "");
  // Counted: the two lines above, the not-found lines of the area whose
  // folder is not there, and what to do.
  EXPECT_EQ(messages_, 5);
  EXPECT_TRUE(productDataLeft(PROD_CASEMGMT));
  EXPECT_EQ(list.versionId(), "VL14");

  // The list mended: a later run converts what was left and stamps it.
  {
    std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
    out << whole;
  }
  resetProductStatuses();
  const std::vector<std::string> again = runStep();
  EXPECT_EQ(messages_, 0) << ::testing::PrintToString(again);
  EXPECT_FALSE(productDataLeft(PROD_CASEMGMT));
  EXPECT_EQ(storedVersion("VLSYSTEM\\VLCLIENT"), kDefVersion);
  EXPECT_EQ(storedVersion("PI\\PICASE"), kDefVersion);
  EXPECT_EQ(storedVersion("PI\\PITYPE"), kDefVersion);
  VLFileListObj stamped;
  EXPECT_EQ(stamped.versionId(), "VRXV15A");
}

// A firm's own copy of a listed file in the area's folder, under a name the
// list does not name: the copy is named, the programs stay, and the advice
// fits it (move the copy out of the area folder) as well as a damaged list.
// Followed, the next run converts the rest and stamps the list.
TEST_F(VLConvRunTest, AnOwnCopyBesideAListedFileGetsAdviceThatFitsIt) {
  writeSample();
  for (const char* ext : {".dat", ".idx"}) {
    std::string from;
    for (const auto& e : fs::directory_iterator("PI"))
      if (lowered(e.path().filename().string()) == std::string("picase") + ext) from = e.path().string();
    ASSERT_FALSE(from.empty());
    fs::copy_file(from, std::string("PI/PICASE2019") + ext);
  }
  const std::vector<std::string> lines = runStep();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "pi\\picase2019.dat: a data file the file list vlo3lst.dat does not name, not converted."),
            1)
      << ::testing::PrintToString(lines);
  const std::string advice =
      "Some case-management files were not converted: the file list vlo3lst.dat was not marked converted and the "
      "Veltrano programs were not replaced.  Move a copy of your own that the file list does not name (its .dat "
      "and .idx files) out of the area folder; if the file list is damaged, restore it from your backup.  Then run "
      "the conversion again.";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), advice), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(messages_, 2);
  EXPECT_TRUE(productDataLeft(PROD_CASEMGMT));
  EXPECT_EQ(storedVersion("PI\\PICASE"), kDefVersion);
  {
    VLFileListObj list;
    EXPECT_EQ(list.versionId(), "VL14");
  }

  // The advice followed: the copy moved out of the area folder.
  fs::create_directories("OWN");
  for (const char* ext : {".dat", ".idx"})
    fs::rename(std::string("PI/PICASE2019") + ext, std::string("OWN/PICASE2019") + ext);
  resetProductStatuses();
  const std::vector<std::string> again = runStep();
  EXPECT_EQ(messages_, 0) << ::testing::PrintToString(again);
  EXPECT_FALSE(productDataLeft(PROD_CASEMGMT));
  VLFileListObj stamped;
  EXPECT_EQ(stamped.versionId(), "VRXV15A");
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(top, ec))
    if (e.is_regular_file()) out[e.path().string()] = fileBytes(e.path().string());
  return out;
}

// An area or a file whose name leaves the data folder (a parent reference,
// a rooted path, a drive) names another user's folder: the step neither
// converts nor lists what lies there, and names the area or file in a
// counted line so that the product's programs stay.
TEST_F(VLConvRunTest, AnAreaOrFileWhoseNameLeavesTheDataFolderIsNamedAndNotTouched) {
  const fs::path top = fs::path(data_.str());
  const fs::path outside = top / "PI";
  const std::string rooted = toProgramPath(outside.string());
  struct Case {
    std::string name;  // the area's name in the list, or the case file's
    std::string drive;  // the drive letter mapped to the test's folder, if any
    bool file;          // the name is the case file's (the area stays "PI")
  };
  const std::vector<Case> cases = {
      {"VLSYSTEM/../../PI", "", false},
      {rooted, "", false},
      {"Q:\\PI", "Q", false},
      {"..\\..\\PI\\PICASE", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::current_path(top);
    fs::remove_all(top / "v14");
    fs::remove_all(outside);
    resetProductStatuses();
    writeSample();
    // The area's folder, with a pair the list does not name, where the
    // hostile name points (moved there, or copied for a file's name).
    fs::copy("PI", outside);
    if (!c.file) fs::remove_all("PI");
    for (const auto& e : fs::directory_iterator(outside)) {
      const std::string n = lowered(e.path().filename().string());
      if (n == "picase.dat" || n == "picase.idx") fs::copy_file(e.path(), outside / ("picopy" + n.substr(6)));
    }
    ASSERT_TRUE(fs::exists(outside / "picopy.dat") && fs::exists(outside / "picopy.idx"));
    std::string bytes = fileBytes("vlo3lst.dat");
    const std::string was = c.file ? std::string("PICASE\0Injury Case", 19) : std::string("PI\0Personal", 11);
    const size_t at = bytes.find(was);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, c.file ? 6 : 2, c.name);
    {
      std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    if (!c.drive.empty()) ::setenv(("VRX_DRIVE_" + c.drive).c_str(), top.c_str(), 1);
    const std::map<std::string, std::string> before = filesBelow(outside);
    ASSERT_GE(before.size(), 4u);
    const std::vector<std::string> lines = runStep();
    if (!c.drive.empty()) ::unsetenv(("VRX_DRIVE_" + c.drive).c_str());
    EXPECT_EQ(filesBelow(outside), before);
    VLFileListObj list;
    ASSERT_TRUE(list.isValid());
    const int j = list.aopNo(c.file ? "PI" : c.name);
    ASSERT_GE(j, 0);
    const std::string line =
        c.file ? "Injury Case (pi\\" + lowered(c.name) + "): its name leaves the data folder, not converted."
               : "Area " + list.aop(j)->title + " (" + lowered(c.name) +
                     "): its name leaves the data folder; none of its files were converted.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << ::testing::PrintToString(lines);
    for (const std::string& l : lines) EXPECT_EQ(l.find("picopy"), std::string::npos) << l;
    // Counted: the area or file, what to do and, for a file, the pair in
    // the area's folder the list no longer names; the rest is converted.
    EXPECT_EQ(messages_, c.file ? 3 : 2) << ::testing::PrintToString(lines);
    if (c.file) {
      EXPECT_EQ(storedVersion("PI\\PITYPE"), kDefVersion);
      EXPECT_EQ(storedVersion("PI\\PICASE"), "");
    }
    EXPECT_TRUE(productDataLeft(PROD_CASEMGMT));
    EXPECT_EQ(list.versionId(), "VL14");
    EXPECT_EQ(storedVersion("VLSYSTEM\\VLCLIENT"), kDefVersion);
  }
}

// What a file list reaches: each area's name with each of its files'
// names, in any case.
std::vector<std::string> reachOf(const VLFileListObj& list) {
  std::vector<std::string> out;
  for (int j = 0; j < list.aopCount(); ++j)
    for (int k = 0; k < list.aopFileCnt(j); ++k) {
      std::string n = list.aopName(j) + "\\" + list.aopFileName(j, k);
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(n);
    }
  return out;
}

// One changed byte at every ninth offset of the file list, as the status
// detection and the step meet it: whatever the byte, a run never ends
// without a counted message while a data file of the folder stays version
// 14. A list the detection does not take is named by the run's end in a
// counted line. A list it takes that reaches the same files by the same
// names (a title, a flag or a setting changed) is converted as the sample
// is (the step's other tests); every other one goes through the step.
// The sweep runs in two halves (offsets 0, 18, 36, ... and 9, 27, 45, ...),
// each a test program run of its own.
class VLListByteSweep : public VLConvRunTest {
 protected:
  struct Outcomes {
    int same = 0, refused = 0, converted = 0, named = 0;
  };
  Outcomes sweep(size_t first);
};

VLListByteSweep::Outcomes VLListByteSweep::sweep(size_t first) {
  v14::VLSampleOptions options;
  options.records = 1;
  writeSample(options);
  v14::writeProgramFile(v14::Folder::open(fs::current_path().string()), "VLNEW.EXE", 15);
  const fs::path pristine = fs::current_path();
  const std::string list = fileBytes("vlo3lst.dat");
  EXPECT_GT(list.size(), 100u);
  std::vector<std::string> reach;
  {
    VLFileListObj whole(std::string(), false);
    EXPECT_TRUE(whole.isValid());
    reach = reachOf(whole);
  }
  Outcomes o;
  int& same = o.same;
  int& refused = o.refused;
  int& converted = o.converted;
  int& named = o.named;
  for (size_t at = first; at < list.size(); at += 18) {
    SCOPED_TRACE("offset " + std::to_string(at));
    const fs::path work = fs::path(data_.str()) / ("sweep" + std::to_string(at));
    fs::copy(pristine, work, fs::copy_options::recursive);
    fs::current_path(work);
    std::string bytes = list;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    {
      std::ofstream out("vlo3lst.dat", std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    resetProductStatuses();
    int status = 0;
    setSystemStats(PROD_CASEMGMT, &status, "vlo3lst.dat", "vlmain.exe", "VLNEW.EXE", "VL14", "VRXV15A");
    EXPECT_TRUE(ui_.reports.empty());
    ui_.reports.clear();
    if (status != STAT_CONVERT) {
      // Not converted: the run's end names the product in a counted line.
      EXPECT_TRUE(leftUnconverted(status)) << status;
      ++refused;
    } else if (vlFileList() != nullptr && reachOf(*vlFileList()) == reach) {
      ++same;
    } else {
      productStatus(PROD_CASEMGMT) = status;
      registerVLConversion();
      int messages = 0;
      {
        ConvLog log;
        setConvLog(&log);
        runProductStep(PROD_CASEMGMT, nullptr, &log);
        setConvLog(nullptr);
        messages = log.messageCount();
      }
      bool left = false;
      for (const v14::VLSampleFile& f : v14::caseMgmtSampleFiles(options))
        left |= storedVersion(f.recipe.name) != kDefVersion;
      if (left) {
        EXPECT_GT(messages, 0);
        ++named;
      } else {
        ++converted;
      }
      EXPECT_TRUE(ui_.reports.empty());
      ui_.reports.clear();
    }
    setVLFileList(nullptr);
    clearConvProducts();
    fs::current_path(pristine);
    fs::remove_all(work);
  }
  std::printf("offsets from %zu: %d the same files, %d refused, %d converted, %d named\n", first, same, refused,
              converted, named);
  return o;
}

TEST_F(VLListByteSweep, EvenNinths) {
  const Outcomes o = sweep(0);
  // Each way out was met.
  EXPECT_GT(o.same, 0);
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.named, 0);
}

class VLListByteSweepOdd : public VLListByteSweep {};
TEST_F(VLListByteSweepOdd, OddNinths) {
  const Outcomes o = sweep(9);
  EXPECT_GT(o.same, 0);
  EXPECT_GT(o.named, 0);
}

// Files the step makes anew in place of old ones keep the names the old
// ones had on disk, in either case; the holding folder's subfolders take the
// data folder's names whatever is moved first.
TEST_F(VLConvRunTest, NewFilesKeepTheNamesTheOldOnesHadOnDisk) {
  writeSample();
  // The journal pair in lower case, as another program may have left it.
  fs::rename("VLSYSTEM/VLJRNL.dat", "VLSYSTEM/vljrnl.dat");
  fs::rename("VLSYSTEM/VLJRNL.idx", "VLSYSTEM/vljrnl.idx");
  auto namesIn = [](const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  std::map<std::string, std::set<std::string>> before;
  for (const char* dir : {".", "VLSYSTEM", "PI"}) before[dir] = namesIn(dir);
  ASSERT_EQ(before["VLSYSTEM"].count("VLCAL.dat"), 1u);
  ASSERT_EQ(before["VLSYSTEM"].count("vljrnl.dat"), 1u);
  runStep();
  EXPECT_TRUE(ui_.reports.empty());
  EXPECT_EQ(storedVersion("VLSYSTEM\\VLCAL"), kDefVersion);
  EXPECT_EQ(storedVersion("VLSYSTEM\\VLJRNL"), kDefVersion);
  int kept = 0;
  for (const auto& [dir, names] : before) {
    const std::set<std::string> now = namesIn(dir);
    for (const std::string& name : names) {
      // Files the step retires (the search indexes) are gone in any case.
      if (!vrFileExists((std::string(dir) + "/" + name).c_str())) continue;
      EXPECT_EQ(now.count(name), 1u) << dir << "/" << name;
      ++kept;
    }
  }
  EXPECT_GT(kept, 20);
  // The holding folder: the data folder's subfolder names, each once, and
  // the old pairs under the names they had.
  const std::set<std::string> held = namesIn("VRV14OLD");
  EXPECT_EQ(held.count("VLSYSTEM"), 1u);
  EXPECT_EQ(held.count("vlsystem"), 0u);
  EXPECT_EQ(held.count("PI"), 1u);
  EXPECT_EQ(held.count("pi"), 0u);
  const std::set<std::string> heldSystem = namesIn("VRV14OLD/VLSYSTEM");
  EXPECT_EQ(heldSystem.count("VLCAL_14.dat"), 1u);
  EXPECT_EQ(heldSystem.count("vljrnl_14.dat"), 1u);
  EXPECT_EQ(namesIn("VRV14OLD/PI").count("PICASE_14.dat"), 1u);
}

// Writes names down in the record of the conversion's work files (with the
// identity each will hold, where known), as the step does.
void recordWork(const std::vector<std::pair<std::string, std::string>>& named) {
  fs::create_directories("backup");
  WorkRecord record(kConvWorkRecordPath);
  ASSERT_EQ(record.load(), 0);
  std::vector<WorkRecord::Entry> entries;
  for (const auto& [name, identity] : named) entries.push_back({name, identity});
  ASSERT_EQ(record.addEntries(entries), 0);
}

// A copy of the archive index no record names is the firm's: kept, and in
// the way of the step's copy (named in a plain box), the index as it was.
TEST_F(VLConvRunTest, AnArchiveIndexCopyNoRecordNamesIsKept) {
  writeSample();
  const auto keys = indexKeys("VLArc0.idx");
  fs::copy_file("VLArc0.idx", "VLArc0_15.idx");
  const std::string firms = fileBytes("VLArc0_15.idx");
  ConvManager::mendInterrupted("VLArc0");
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(fileBytes("VLArc0_15.idx"), firms);
  EXPECT_EQ(indexKeys("VLArc0.idx"), keys);
}

TEST_F(VLConvRunTest, AKilledArchiveIndexCopyIsMended) {
  writeSample();
  const auto keys = indexKeys("VLArc0.idx");
  // The copy was killed after the old index moved aside: the new one is
  // whole and takes its place.
  fs::copy_file("VLArc0.idx", "VLArc0_15.idx");
  // As the step wrote its work names down: the copy made, the name the old
  // index takes with its identity.
  recordWork({{"VLArc0_15.idx", WorkRecord::identityAt("VLArc0_15.idx")},
              {"VLArc0_14.idx", WorkRecord::identityAt("VLArc0.idx")}});
  fs::rename("VLArc0.idx", "VLArc0_14.idx");
  fs::remove("VLArc0.idx-lock");
  runStep();
  EXPECT_GT(indexKeys("VLArc0.idx").size(), keys.size());  // + the archive's sizes
  for (const auto& [key, value] : keys) EXPECT_EQ(indexKeys("VLArc0.idx").at(key), value);
  EXPECT_FALSE(vrFileExists("VLArc0_14.idx"));
  EXPECT_FALSE(vrFileExists("VLArc0_15.idx"));
}

TEST_F(VLConvRunTest, AnArchiveIndexCopyCutShortIsDropped) {
  writeSample();
  const auto keys = indexKeys("VLArc0.idx");
  {
    // A copy that was still being written: one key only.
    StoreIndexFileObj part;
    part.setPath("VLArc0_15.idx");
    part.openFile(true);
    ASSERT_TRUE(part.setIndex(v14::caseMgmtArchiveKeys()[0].first.data(), 1));
  }
  // Written down before the copy was made; its identity never was.
  recordWork({{"VLArc0_15.idx", ""}, {"VLArc0_14.idx", WorkRecord::identityAt("VLArc0.idx")}});
  runStep();
  const auto now = indexKeys("VLArc0.idx");
  for (const auto& [key, value] : keys) EXPECT_EQ(now.count(key) ? now.at(key) : 0, value);
  EXPECT_FALSE(vrFileExists("VLArc0_15.idx"));
}

}  // namespace
}  // namespace vr::test

namespace vr::test {
namespace {

// Every file's bytes, by path relative to the working folder.
std::map<std::string, std::string> billingFileBytes() {
  std::map<std::string, std::string> m;
  for (const std::string& f : v14::billingCtFiles()) {
    const std::string name = f == "p8axcost" ? std::string(kAPCostFileName) : f;
    for (const char* ext : {".dat", ".idx"}) m[name + ext] = fileBytes(name + ext);
  }
  m["axcustom.dat"] = fileBytes("axcustom.dat");
  return m;
}

// Billing installed and converted: the billing step, then this step, on one
// writer-made folder. Every case-management record comes through; the
// billing files and the mirror, audit and category-link files keep every
// byte and record.
TEST_F(VLConvRunTest, BillingInstalledAndConvertedFirst) {
  writeSample();
  v14::writeBillingFiles(v14::Folder::open(fs::current_path().string()), v14::BillingOptions());
  productStatus(PROD_BILLING) = STAT_CONVERT;
  registerXBConversion();
  ui_.answerBox(IDOK);  // the changed effective dates of shared rates
  {
    ConvLog log;
    setConvLog(&log);
    ASSERT_TRUE(runProductStep(PROD_BILLING, nullptr, &log));
    setConvLog(nullptr);
  }
  EXPECT_EQ(storedVersion("axclient"), kDefVersion);
  ui_.boxes.clear();
  closeDatabase(true);
  startTestEngine();
  const std::map<std::string, std::string> billing = billingFileBytes();
  ASSERT_FALSE(billing.at("axsyncvl.dat").empty());
  const std::vector<Record> audit = recordsOf("VLSYSTEM\\VLAUDIT");
  const std::vector<Record> catLinks = recordsOf("VLSYSTEM\\VLRELLNK");
  const std::vector<Record> mirror = recordsOf("axsyncvl");
  ASSERT_FALSE(audit.empty());
  ASSERT_FALSE(catLinks.empty());
  ASSERT_FALSE(mirror.empty());

  runStep();
  EXPECT_TRUE(ui_.reports.empty());
  expectEveryRecordCarried();
  closeDatabase(true);
  startTestEngine();
  const std::map<std::string, std::string> after = billingFileBytes();
  for (const auto& [name, bytes] : billing) EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  EXPECT_EQ(recordsOf("axsyncvl"), mirror);
  EXPECT_FALSE(vrFileExists("VLSYSTEM\\VLSYNCAX.dat"));
  // The audit and category-link files: their version-14 records, no more.
  const std::vector<Record> auditNow = recordsOf("VLSYSTEM\\VLAUDIT");
  const std::vector<Record> catLinksNow = recordsOf("VLSYSTEM\\VLRELLNK");
  ASSERT_EQ(auditNow.size(), audit.size());
  ASSERT_EQ(catLinksNow.size(), catLinks.size());
  for (size_t i = 0; i < audit.size(); ++i) {
    for (const auto& [name, value] : audit[i]) EXPECT_EQ(field(auditNow[i], name), value) << "audit " << i << " " << name;
  }
  for (size_t i = 0; i < catLinks.size(); ++i) {
    for (const auto& [name, value] : catLinks[i]) {
      EXPECT_EQ(field(catLinksNow[i], name), value) << "category link " << i << " " << name;
    }
  }
}


}  // namespace
}  // namespace vr::test
