// The client export record: every byte of one record built from a client
// written by the client file class, the dates of both centuries, codes that
// do not fit, the setting, and the file's growth by whole records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "billing/xbclient.h"
#include "billing/xbza3.h"
#include "billing_fixture.h"
#include "core/vrdate.h"
#include "core/vrerr.h"
#include "core/vrerrlog.h"
#include "data/vrfldobj.h"
#include "data/vrfmtid.h"

namespace vr::test {
namespace {

// Fills one client record in memory, exports it and compares the resulting file byte by byte. The
// fixture sets up the fields, a test changes the few it cares about, writeClient() appends one
// record of 437 bytes, and exported() reads the whole file back. The record is handed straight to
// the exporter without being added to the client file. The za3Integration setting must be on
// before a call, since with it off nothing is written.
uint8_t* at(CtRecObj& r, const char* f) { return r.buffer() + r.getFileDef()->getFldOffset(f); }
// Goes through the field's own text conversion, unlike at(), which gives direct access to the
// bytes at the field's offset.
void setText(CtRecObj& r, const char* f, const std::string& v) { r.fldRef(f).setFromStr(v.c_str()); }

// Binary mode keeps the closing CR LF of each record as two bytes. A file that cannot be opened
// reads as an empty string, which then fails the size checks.
std::string exported() {
  std::ifstream in(kZA3FileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ExportTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    client_ = std::make_unique<ClientFileObj>(0);
    ClientRecObj& c = *client_->clientRec();
    // Must come before the field values, because it writes defaults over the record.
    c.initializeRecord();
    setText(c, "CLIENT_ID", "100.01");
    setText(c, "NAME", "Acme Widgets");
    // The leading asterisk here, in CONTACT and in MISC_1 is there to be dropped: the export is
    // expected to show "Contract review", "Jane Roe" and "First".
    setText(c, "DESC", "*Contract review");
    setText(c, "ADDR1", "1 Main St");
    setText(c, "ADDR2", "Suite 2");
    setText(c, "ADDR3", "");
    setText(c, "CITY", "Springfield");
    setText(c, "STATE", "IL");
    setText(c, "ZIP", "62701");
    setText(c, "CONTACT", "*Jane Roe");
    // Copies 19 characters without a terminator. The export keeps the first 12, "217-555-0100",
    // and the extension is lost.
    std::memcpy(at(c, "PHONE"), "217-555-0100 ext 42", 19);
    std::memcpy(at(c, "FAX_PHONE"), "217-555-0199", 12);
    setText(c, "MISC_1", "*First");
    setText(c, "MISC_2", "Second");
    setText(c, "MISC_3", "");
    storeI16(at(c, "PRIM_TKPR"), 7);
    storeI16(at(c, "SEC_TKPR"), 12);
    storeI16(at(c, "ORIG_TKPR"), 345);
    storeI16(at(c, "CATEGORY"), 0);
    storeI32(at(c, "DATE_OPEN"), DateObject("03/15/1965").value());
    storeI32(at(c, "CLOSE_DATE"), 0);
  }
  void TearDown() override {
    // Closes the client file while the base fixture is still in place.
    client_.reset();
    BillingTest::TearDown();
  }
  std::unique_ptr<ClientFileObj> client_;
};

TEST_F(ExportTest, EveryByteOfOneRecord) {
  axSettings().za3Integration = 1;
  ASSERT_TRUE(ArdxZA3FileObj::writeClient(*client_->clientRec(), 'C'));
  const std::string rec = exported();
  ASSERT_EQ(rec.size(), 437u);
  // Starting from blanks means that everything not put below must be blank in the export. That
  // covers the empty ADDR3 at 183, MISC_3 at 371 and the zero CLOSE_DATE at 427.
  std::string want(437, ' ');
  // Replaces exactly as many characters as it inserts, so the expected record stays 437 long.
  auto put = [&want](size_t off, const std::string& s) { want.replace(off, s.size(), s); };
  put(0, "C");
  put(1, "      100.01");  // the stored id, right-aligned in 12
  put(13, "Acme Widgets");
  put(63, "Contract review");
  put(113, "1 Main St");
  put(148, "Suite 2");
  put(218, "Springfield");
  put(238, "IL");
  put(241, "62701");
  // Four codes of three digits each, padded with zeros: 7, 12, 345 and 0 become 007, 012, 345 and
  // 000.
  put(251, "007012345000");
  put(263, "Jane Roe");
  put(288, "217-555-0100");
  put(301, "First");
  put(336, "Second");
  put(406, "03151965");  // the date's own century
  put(414, "217-555-0199");
  put(435, "\r\n");
  EXPECT_EQ(rec, want);
}

TEST_F(ExportTest, DatesCodesAndGrowth) {
  axSettings().za3Integration = 1;
  // The years are written with four digits, so 1965 and 2069 stay distinct. The null entry stands
  // for a stored date of 0, which exports as eight blanks.
  const struct {
    const char* date;
    const char* want;
  } dates[] = {{"03/15/1965", "03151965"}, {"12/31/1999", "12311999"}, {"01/02/2069", "01022069"},
               {"01/01/2070", "01012070"}, {nullptr, "        "}};
  size_t n = 0;
  for (const auto& d : dates) {
    SCOPED_TRACE(d.want);
    storeI32(at(*client_->recObj, "DATE_OPEN"), d.date != nullptr ? DateObject(d.date).value() : 0);
    storeI32(at(*client_->recObj, "CLOSE_DATE"), d.date != nullptr ? DateObject(d.date).value() : 0);
    ASSERT_TRUE(ArdxZA3FileObj::writeClient(*client_->clientRec(), 'A'));
    ++n;
    // Each call appends one record. After the third, the file is 1311 bytes long and the newest
    // record starts at 874.
    const std::string all = exported();
    ASSERT_EQ(all.size(), 437u * n);
    const std::string rec = all.substr(437u * (n - 1));
    EXPECT_EQ(rec.substr(406, 8), d.want);
    EXPECT_EQ(rec.substr(427, 8), d.want);
    EXPECT_EQ(rec.substr(435, 2), "\r\n");
    EXPECT_EQ(rec[0], 'A');
  }
  // A code above 999 keeps the three digits and is reported.
  storeI16(at(*client_->recObj, "PRIM_TKPR"), 1234);
  const std::string savedId = dataFolderId();
  setDataFolderId("exporttest");  // reports reach the log of a known data folder
  ASSERT_TRUE(ArdxZA3FileObj::writeClient(*client_->clientRec(), 'C'));
  const std::string last = exported().substr(437u * n);
  // 1234 is cut to its leading digits, "123", and the next code still starts at 254, so an
  // oversized code does not shift the rest of the record.
  EXPECT_EQ(last.substr(251, 3), "123");
  EXPECT_EQ(last.substr(254, 3), "012");
  std::ifstream log(errorLogPath(), std::ios::binary);
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  setDataFolderId(savedId);
  EXPECT_NE(logText.find("code(s) above 999 of client"), std::string::npos) << errorLogPath();
  // Off: nothing written.
  axSettings().za3Integration = 0;
  EXPECT_FALSE(ArdxZA3FileObj::writeClient(*client_->clientRec(), 'C'));
  // Still six records, 2622 bytes: five from the dates and one from the oversized code.
  EXPECT_EQ(exported().size(), 437u * (n + 1));
}

}  // namespace
}  // namespace vr::test
