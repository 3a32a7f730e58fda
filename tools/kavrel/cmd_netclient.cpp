// The network client family: `netclient get|post URL` runs one HTTP or HTTPS request through
// the NetClient_* functions and prints the result and the body.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cli.h"
#include "netclient.h"

namespace {

struct NetClientOptions {
  std::string url;
  std::string data;
  std::string user;
  std::string password;
  std::string proxy;
  std::string proxy_user;
  std::string proxy_password;
};

// The first completion of an asynchronous connect.
struct ConnectWait {
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t event = 0;

  static void NETCLIENT_CALL Callback(NetClientRequestHandle, uint32_t event, void *context) {
    auto *self = static_cast<ConnectWait *>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (event != NETCLIENT_EV_HTTP_READ && self->event == 0) self->event = event;
    self->cv.notify_all();
  }
  uint32_t Wait(uint32_t bound_ms) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(bound_ms), [this] { return event != 0; });
    return event;
  }
};

// JSON text of arbitrary bytes: bytes above 0x7F as the Latin-1 code points they are.
std::string JsonBytes(const std::string &bytes) {
  std::string q = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// "host:port" or "host" (port 8080) of --proxy.
void SplitProxy(const std::string &text, std::string *host, uint32_t *port) {
  std::string rest = text.compare(0, 7, "http://") == 0 ? text.substr(7) : text;
  size_t colon = rest.rfind(':');
  *port = 8080;
  if (colon != std::string::npos) {
    *port = static_cast<uint32_t>(strtoul(rest.c_str() + colon + 1, nullptr, 10));
    rest.erase(colon);
  }
  *host = rest;
}

// "scheme://USER[:PASSWORD]@host...".
bool UrlHasUserInfo(const std::string &url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.find('@', scheme + 3) < end;
}

// The descriptor from the URL and the options. False when the URL is not http or https.
bool Describe(const Settings &s, const NetClientOptions &o, bool post, NetClientRequestInfo *info) {
  bool secure = o.url.compare(0, 8, "https://") == 0;
  if (!secure && o.url.compare(0, 7, "http://") != 0) return false;
  memset(info, 0, sizeof *info);
  NetClient_CrackUrl(o.url.c_str(), info);
  if (info->host[0] == '\0') return false;
  // The query belongs to the request line; the extra data is the body.
  std::string path = std::string(info->path[0] != '\0' ? info->path : "/") + info->extra;
  snprintf(info->path, sizeof info->path, "%s", path.c_str());
  snprintf(info->extra, sizeof info->extra, "%s", post ? o.data.c_str() : "");
  const std::string &user = !o.user.empty() ? o.user : s.device.user;
  const std::string &password = !o.password.empty() ? o.password : s.device.password;
  if (!user.empty()) snprintf(info->user, sizeof info->user, "%s", user.c_str());
  if (!password.empty()) snprintf(info->password, sizeof info->password, "%s", password.c_str());
  info->type = secure ? (post ? NETCLIENT_TYPE_HTTPS_POST : NETCLIENT_TYPE_HTTPS_GET)
                      : (post ? NETCLIENT_TYPE_HTTP_POST : NETCLIENT_TYPE_HTTP_GET);
  info->timeout_ms = s.device.timeout_ms;
  return true;
}

// Reads the body to its end. 0, or the read status that ended it.
uint32_t ReadAll(NetClientRequestHandle request, uint32_t bound_ms, std::string *body) {
  char buffer[8192];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    uint32_t got = 0, status = 0;
    uint32_t r = NetClient_ReadData(request, buffer, sizeof buffer, &got, &status);
    if (r != 0) return r;
    if (status == NETCLIENT_READ_END) return 0;
    if (status == NETCLIENT_READ_DATA) {
      body->append(buffer, got);
    } else if (status == NETCLIENT_READ_PENDING || status == NETCLIENT_READ_RECEIVING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      return status;
    }
  }
  return NETCLIENT_E_TIMEOUT;
}

uint32_t Request(const Settings &s, NetClientRequestInfo info,
                 NetClientHandle context, Output &out) {
  NetClientRequestHandle request = nullptr;
  uint32_t r = NetClient_OpenRequest(context, &request);
  if (r != 0) return out.Failure("NetClient_OpenRequest", r);
  uint32_t length = 0;
  ConnectWait wait;
  info.content_length = &length;
  if (s.async) {
    info.callback = ConnectWait::Callback;
    info.context = &wait;
  }
  NetClient_SetRequestInfo(request, &info);
  r = NetClient_Connect(request, s.async ? 0 : 1);
  if (r == 0 && s.async) {
    uint32_t event = wait.Wait(s.device.timeout_ms + 5000);
    if (!s.json) fprintf(stderr, "callback: event %u (0x%X)\n", event, event);
    r = event == NETCLIENT_EV_HTTP_200 ? 0
        : event == NETCLIENT_EV_HTTP_401 ? NETCLIENT_E_AUTH
        : event == NETCLIENT_E_TIMEOUT || event == 0 ? NETCLIENT_E_TIMEOUT
                                                     : NETCLIENT_E_CONNECT;
  }
  if (r != 0) return out.Failure("NetClient_Connect", r);
  std::string body;
  uint32_t read = ReadAll(request, s.device.timeout_ms + 5000, &body);
  if (read != 0) return out.Failure("NetClient_ReadData", read == NETCLIENT_READ_FAILED ? NETCLIENT_E_CONNECT : read);
  if (s.json) {
    printf("{\"ok\":true,\"content_length\":%u,\"bytes\":%zu,\"body\":%s}\n", length, body.size(),
           JsonBytes(body).c_str());
  } else {
    fprintf(stderr, "200 OK, content length %u, %zu bytes\n", length, body.size());
    fwrite(body.data(), 1, body.size(), stdout);
  }
  NetClient_CloseRequest(request);
  return 0;
}

int Run(const Settings &s, const NetClientOptions &o, bool post, Output &out) {
  NetClientRequestInfo info;
  if (UrlHasUserInfo(o.url)) {
    out.Usage("netclient: the URL holds a user name or password, which `ps` would show; give "
              "them with --user and --password-file (or KAVREL_NETCLIENT_PASSWORD) instead");
    return 2;
  }
  if (!Describe(s, o, post, &info)) {
    out.Usage("netclient: the URL must begin with http:// or https:// and name a host");
    return 2;
  }
  NetClientHandle context = nullptr;
  uint32_t r = NetClient_Initialize(&context, NETCLIENT_VERSION_WORD);
  if (r != 0) {
    out.Failure("NetClient_Initialize", r);
    return 1;
  }
  if (!o.proxy.empty()) {
    std::string host;
    uint32_t port = 0;
    SplitProxy(o.proxy, &host, &port);
    NetClientProxyInfo proxy = {host.c_str(), nullptr, o.proxy_user.c_str(),
                                o.proxy_password.c_str(), port};
    r = NetClient_SetProxy(context, 0, &proxy);
    if (r != 0) {
      out.Failure("NetClient_SetProxy", r);
      NetClient_Release(&context);
      return 1;
    }
  }
  r = Request(s, info, context, out);
  NetClient_Release(&context);
  return r == 0 ? 0 : 1;
}

void AddVerb(CLI::App &family, const char *verb, bool post, const Settings &s, Output &out,
             Commands &commands, NetClientOptions &o) {
  CLI::App *cmd = family.add_subcommand(
      verb, post ? "POST --data to URL and print the body of the answer"
                 : "GET URL and print the body of the answer");
  cmd->add_option("url", o.url, "http:// or https:// URL")->required();
  if (post) cmd->add_option("--data", o.data, "request body (at most 2047 bytes)");
  cmd->add_option("--user", o.user, "user name (else the URL's, or the global --user)");
  AddSecretOptions(cmd, cmd->add_option("--password", o.password, "password"), &o.password,
                   "KAVREL_NETCLIENT_PASSWORD", nullptr);
  cmd->add_option("--proxy", o.proxy, "HTTP proxy as host:port");
  cmd->add_option("--proxy-user", o.proxy_user, "proxy user name");
  AddSecretOptions(cmd, cmd->add_option("--proxy-password", o.proxy_password, "proxy password"),
                   &o.proxy_password, "KAVREL_PROXY_PASSWORD", nullptr);
  commands.push_back({cmd, [&s, &o, &out, post] { return Run(s, o, post, out); }});
}

}  // namespace

void AddNetClientCommands(CLI::App &app, const Settings &s, Output &out, Commands &commands) {
  static NetClientOptions get_options, post_options;
  CLI::App *family = app.add_subcommand(
      "netclient", "HTTP and HTTPS requests through the network client library (NetClient_*)");
  family->require_subcommand(1);
  AddVerb(*family, "get", false, s, out, commands, get_options);
  AddVerb(*family, "post", true, s, out, commands, post_options);
}
