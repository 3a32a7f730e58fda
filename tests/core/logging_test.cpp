// Logging: which entries of the host's table receive which records, and with what.
#include <gtest/gtest.h>

#include <string>

#include "kavrel.h"
#include "platform/log.h"
#include "test_logger.h"

namespace {

// A located record: Kavrel_Release(NULL). A plain record: a refused version word.
void EmitOneOfEach() {
  Kavrel_Release(nullptr);
  KavrelHandle h = nullptr;
  Kavrel_InitialEx(&h, 1, 0, 0x7);
}

TEST(Logging, LocatedRecordCarriesCallSite) {
  kvtest::TestLogger logger;
  kvtest::ScopedLogger installed(logger);
  Kavrel_Release(nullptr);
  auto records = logger.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].located);
  EXPECT_EQ(records[0].code, 0x2101u);
  EXPECT_EQ(records[0].subcode, 0u);
  EXPECT_EQ(records[0].format, "Handle NULL\n");
  EXPECT_NE(records[0].file.find("context.cpp"), std::string::npos) << records[0].file;
  EXPECT_GT(records[0].line, 0u);
}

TEST(Logging, TableEntriesGateRecords) {
  struct Case {
    const char *name;
    bool null_context, null_plain_gate, null_located_gate;
    size_t plain, located;
  };
  const Case cases[] = {
      {"all set", false, false, false, 1, 1},
      {"context NULL", true, false, false, 0, 0},
      {"entry 7 NULL", false, false, true, 1, 0},
      {"entry 6 NULL", false, true, false, 0, 1},
  };
  for (const Case &c : cases) {
    kvtest::TestLogger logger;
    KavrelLogger *table = logger.table();
    if (c.null_context) table->context = nullptr;
    if (c.null_plain_gate) table->plain_enabled = nullptr;
    if (c.null_located_gate) table->located_enabled = nullptr;
    // The functions still point at the recorder (which needs its context), so a NULL
    // context is checked by the gate alone: restore it for the call-through.
    kvtest::ScopedLogger installed(logger);
    if (c.null_context) {
      EmitOneOfEach();
      table->context = &logger;  // would record if the library had called anything
      EXPECT_TRUE(logger.records().empty()) << c.name;
      continue;
    }
    EmitOneOfEach();
    size_t plain = 0, located = 0;
    for (const auto &r : logger.records()) (r.located ? located : plain)++;
    EXPECT_EQ(plain, c.plain) << c.name;
    EXPECT_EQ(located, c.located) << c.name;
  }
}

TEST(Logging, NoLoggerMeansNoCallsAndSameResults) {
  Kavrel_LogInit(nullptr);
  EXPECT_EQ(Kavrel_Release(nullptr), 0x80000001u);
  KavrelHandle h = nullptr;
  EXPECT_EQ(Kavrel_InitialEx(&h, 1, 0, 0x7), 0x80000005u);
}

}  // namespace

namespace {

// What a record that shows a request may show: secrets masked, paths and other fields kept.
TEST(Logging, MaskedRequests) {
  struct Case {
    const char *request;
    const char *shown;
  } cases[] = {
      {"/cgi-bin/admin/setparam.cgi?System_hostname=cam9&Security_userpass_0=n3w",
       "/cgi-bin/admin/setparam.cgi?System_hostname=cam9&Security_userpass_0=***"},
      {"/setup/security.cgi?rootpass=s3cret", "/setup/security.cgi?rootpass=***"},
      {"/x.cgi?FTPPASS1=a&mailpass2=&user=root&pass", "/x.cgi?FTPPASS1=***&mailpass2=***&user=root&pass"},
      {"rootpass=s3cret&host=a", "rootpass=***&host=a"},  // a form body alone
      {"http://admin:s3cret@192.0.2.1:80/cgi-bin/a.cgi?x=1", "http://***@192.0.2.1:80/cgi-bin/a.cgi?x=1"},
      {"ftp://u@h/f", "ftp://***@h/f"},
      {"/a.cgi?next=http://u:pw@h/p&b=2", "/a.cgi?next=http://***@h/p&b=2"},
      {"/a.cgi?passage=1", "/a.cgi?passage=***"},  // any key holding "pass" is hidden
      {"/cgi-bin/camctrl.cgi?cam=1&move=up", "/cgi-bin/camctrl.cgi?cam=1&move=up"},
      {"/a.cgi?email=a@b&x", "/a.cgi?email=a@b&x"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(KV_MASKED(c.request), c.shown) << c.request;
  }
  EXPECT_STREQ(KV_MASKED(nullptr), "");
  // Longer than the record's buffer: cut, terminated, never overrun.
  std::string longest = "/a.cgi?pass=" + std::string(4000, 'x') + "&b=" + std::string(4000, 'y');
  std::string shown = KV_MASKED(longest.c_str());
  EXPECT_EQ(shown.size(), sizeof(LogMasked::text) - 1);
  EXPECT_EQ(shown.find('x'), std::string::npos);
}

}  // namespace
