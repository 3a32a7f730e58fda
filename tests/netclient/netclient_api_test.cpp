// The handle rules of the network client, without a server: slots, the version check, the
// proxy string, URLs, the descriptor's time-out.
#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "NetClientInternal.h"
#include "nc_test_util.h"
#include "netclient.h"

namespace {

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, NetClient_Initialize(&context_, NETCLIENT_VERSION_WORD)); }
  void TearDown() override {
    if (context_ != nullptr) {
      EXPECT_EQ(0u, NetClient_Release(&context_));
    }
  }
  NetClientHandle context_ = nullptr;
};

TEST_F(ContextTest, TenSlotsThenNoneUntilOneIsClosed) {
  std::vector<NetClientRequestHandle> slots(10);
  for (auto &slot : slots) ASSERT_EQ(0u, NetClient_OpenRequest(context_, &slot));
  EXPECT_EQ(10u, std::set<NetClientRequestHandle>(slots.begin(), slots.end()).size());
  NetClientRequestHandle extra = nullptr;
  EXPECT_EQ(NETCLIENT_E_NO_SLOT, NetClient_OpenRequest(context_, &extra));
  ASSERT_EQ(0u, NetClient_CloseRequest(slots[3]));
  ASSERT_EQ(0u, NetClient_OpenRequest(context_, &extra));
  EXPECT_EQ(slots[3], extra);
  // Closing a slot that is not in use is harmless.
  ASSERT_EQ(0u, NetClient_CloseRequest(slots[5]));
  EXPECT_EQ(0u, NetClient_CloseRequest(slots[5]));
}

TEST_F(ContextTest, DescriptorTimeoutZeroMeansThirtySeconds) {
  NetClientRequestHandle request = nullptr;
  ASSERT_EQ(0u, NetClient_OpenRequest(context_, &request));
  EXPECT_EQ(5000u, request->m_dwTimeout);  // a fresh slot
  NetClientRequestInfo info = nctest::FtpInfo(21, "u", "p", 0);
  ASSERT_EQ(0u, NetClient_SetRequestInfo(request, &info));
  EXPECT_EQ(30000u, request->m_dwTimeout);
  info.timeout_ms = 1234;
  ASSERT_EQ(0u, NetClient_SetRequestInfo(request, &info));
  EXPECT_EQ(1234u, request->m_dwTimeout);
  char user[256], password[256];
  ASSERT_EQ(0u, NetClient_GetCredentials(request, user, password));
  EXPECT_STREQ("u", user);
  EXPECT_STREQ("p", password);
}

TEST_F(ContextTest, MisuseGivesHandleOrArgumentCodes) {
  NetClientRequestHandle request = nullptr;
  ASSERT_EQ(0u, NetClient_OpenRequest(context_, &request));
  NetClientFindEntry entry;
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_Connect(nullptr, 1));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_Abort(nullptr));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_CloseRequest(nullptr));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_OpenRequest(nullptr, &request));
  EXPECT_EQ(NETCLIENT_E_INVALIDARG, NetClient_SetRequestInfo(request, nullptr));
  // Not connected: every FTP operation is refused.
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_FTP_FindFirstFile(request, "*.*", &entry, 1));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_FTP_PutFile(request, "a", "b", 15, 1));
  // An HTTP slot that is not connected has no body to read; other types connect to nothing.
  NetClientRequestInfo info = nctest::FtpInfo(80, "u", "p");
  info.type = NETCLIENT_TYPE_HTTP_GET;
  ASSERT_EQ(0u, NetClient_SetRequestInfo(request, &info));
  char buffer[8];
  uint32_t got = 0, status = 0;
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_ReadData(request, buffer, sizeof buffer, &got, &status));
  info.type = 99;
  ASSERT_EQ(0u, NetClient_SetRequestInfo(request, &info));
  EXPECT_EQ(0u, NetClient_Connect(request, 1));
  // A slot given back is not in use any more.
  ASSERT_EQ(0u, NetClient_CloseRequest(request));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_SetRequestInfo(request, &info));
  NetClientHandle none = nullptr;
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_Release(&none));
}

TEST(VersionTest, LowThreeBytesMustBe500) {
  struct Case {
    uint32_t version;
    uint32_t expected;
  };
  const Case cases[] = {{0x2000005, 0},          {0x5, 0},
                        {0xFF000005, 0},         {0x100005, NETCLIENT_E_VERSION},
                        {0x105, NETCLIENT_E_VERSION}, {0x6, NETCLIENT_E_VERSION},
                        {0, NETCLIENT_E_VERSION}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.expected, NetClient_CheckVersion(c.version));
    NetClientHandle context = reinterpret_cast<NetClientHandle>(1);
    uint32_t r = NetClient_Initialize(&context, c.version);
    EXPECT_EQ(c.expected, r);
    if (r == 0) {
      EXPECT_EQ(0u, NetClient_Release(&context));
    } else {
      EXPECT_EQ(nullptr, context);
    }
  }
  uint8_t v[4] = {9, 9, 9, 9};
  ASSERT_EQ(0u, NetClient_GetVersion(&v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ(5, v[0]);
  EXPECT_EQ(0, v[1]);
  EXPECT_EQ(0, v[2]);
  EXPECT_EQ(2, v[3]);
  EXPECT_EQ(0u, NetClient_SetLogger(&v));
  EXPECT_EQ(0u, NetClient_SetLogger(nullptr));
}

TEST_F(ContextTest, ProxyAddressForms) {
  struct Case {
    const char *address;
    uint32_t port;
    const char *expected;
  };
  const Case cases[] = {
      {"192.168.0.9", 8080, "http://192.168.0.9:8080"},
      {"http://192.168.0.9:3128", 8080, "http://192.168.0.9:3128"},
      {"http://proxy.example", 3128, "http://proxy.example:3128"},  // ':' of the scheme ignored
      {"proxy.example:81", 8080, "http://proxy.example:81"},
      {"a", 4294967295u, "http://a:4294967295"},  // every port fits
      {"HTTP://b", 1, "HTTP://b:1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    NetClientProxyInfo proxy = {c.address, nullptr, "puser", "ppass", c.port};
    ASSERT_EQ(0u, NetClient_SetProxy(context_, 0, &proxy));
    EXPECT_STREQ(c.expected, context_->m_pszProxy);
  }
  // The same address again only updates the credentials (each when given).
  NetClientProxyInfo again = {"HTTP://b", nullptr, "other", "", 1};
  char *before = context_->m_pszProxy;
  ASSERT_EQ(0u, NetClient_SetProxy(context_, 0, &again));
  EXPECT_EQ(before, context_->m_pszProxy);
  EXPECT_STREQ("other", context_->m_szProxyUser);
  EXPECT_STREQ("ppass", context_->m_szProxyPassword);
  // A slot handed out afterwards carries them.
  NetClientRequestHandle request = nullptr;
  ASSERT_EQ(0u, NetClient_OpenRequest(context_, &request));
  EXPECT_STREQ("other", request->m_szProxyUser);

  EXPECT_EQ(NETCLIENT_E_INVALIDARG, NetClient_SetProxy(context_, 1, &again));
  EXPECT_EQ(NETCLIENT_E_INVALIDARG, NetClient_SetProxy(context_, 0, nullptr));
  EXPECT_EQ(NETCLIENT_E_HANDLE, NetClient_SetProxy(nullptr, 0, &again));
}

TEST(CrackUrlTest, SplitsUrls) {
  struct Case {
    const char *url;
    const char *host, *user, *password, *path, *extra;
    uint32_t port;
  };
  const Case cases[] = {
      {"ftp://root:pa%20ss@127.0.0.1:2121/fw/image.bin?x=1#top", "127.0.0.1", "root", "pa ss",
       "/fw/image.bin", "?x=1#top", 2121},
      {"http://camera.local/cgi-bin/camctrl.cgi?move=up", "camera.local", "", "",
       "/cgi-bin/camctrl.cgi", "?move=up", 80},
      {"https://10.0.0.2", "10.0.0.2", "", "", "", "", 443},
      {"ftp://device", "device", "", "", "", "", 21},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    NetClientRequestInfo info;
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(0u, NetClient_CrackUrl(c.url, &info));
    EXPECT_STREQ(c.host, info.host);
    EXPECT_STREQ(c.user, info.user);
    EXPECT_STREQ(c.password, info.password);
    EXPECT_STREQ(c.path, info.path);
    EXPECT_STREQ(c.extra, info.extra);
    EXPECT_EQ(c.port, info.port);
  }
  // What does not parse leaves the descriptor as it was, and still returns 0.
  for (const char *bad : {"not a url", "gopher://x/", "http://host:99999/", "http://:80/",
                          "http://u:p%00x@host/", "http://host/a%00b"}) {
    SCOPED_TRACE(bad);
    NetClientRequestInfo info = nctest::FtpInfo(7, "keep", "keep");
    ASSERT_EQ(0u, NetClient_CrackUrl(bad, &info));
    EXPECT_STREQ("127.0.0.1", info.host);
    EXPECT_EQ(7u, info.port);
  }
  EXPECT_EQ(0u, NetClient_CrackUrl(nullptr, nullptr));
}

}  // namespace
