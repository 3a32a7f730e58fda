#include "platform/log.h"

#include <ctype.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>

namespace {

// The host may install a new table while other threads log; each record reads the pointer
// once, so it goes wholly to the old table or wholly to the new one.
std::atomic<const KavrelLogger *> g_logger{nullptr};

// Appends at most what still fits, keeping the text NUL-terminated.
struct MaskWriter {
  LogMasked *out;
  size_t used = 0;
  void Put(const char *text, size_t length) {
    size_t room = sizeof(out->text) - 1 - used;
    if (length > room) length = room;
    memcpy(out->text + used, text, length);
    used += length;
    out->text[used] = '\0';
  }
  void Put(const char *text) { Put(text, strlen(text)); }
};

bool KeyHoldsPass(const char *key, size_t length) {
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (tolower(static_cast<unsigned char>(key[i])) == 'p' &&
        tolower(static_cast<unsigned char>(key[i + 1])) == 'a' &&
        tolower(static_cast<unsigned char>(key[i + 2])) == 's' &&
        tolower(static_cast<unsigned char>(key[i + 3])) == 's') {
      return true;
    }
  }
  return false;
}

// "scheme://USER:PASSWORD@host...": everything before the last '@' of the authority.
const char *MaskUserInfo(const char *text, MaskWriter *w) {
  const char *scheme = strstr(text, "://");
  const char *query = strchr(text, '?');
  if (!scheme || (query && query < scheme)) return text;  // a URL inside a field is a value
  const char *authority = scheme + 3;
  const char *end = authority + strcspn(authority, "/?#");
  const char *at = nullptr;
  for (const char *p = authority; p < end; ++p) {
    if (*p == '@') at = p;
  }
  if (!at) return text;
  w->Put(text, static_cast<size_t>(authority - text));
  w->Put("***");
  return at;
}

// A field that carries a URL ("url=ftp://user:pw@host/") shows it without its user
// information.
void PutHidingUserInfo(const char *field, size_t length, MaskWriter *w) {
  const char *end = field + length;
  const char *scheme = nullptr;
  for (const char *p = field; p + 3 <= end; ++p) {
    if (memcmp(p, "://", 3) == 0) {
      scheme = p;
      break;
    }
  }
  const char *at = nullptr;
  if (scheme) {
    for (const char *p = scheme + 3; p < end && *p != '/' && *p != '?' && *p != '#'; ++p) {
      if (*p == '@') at = p;
    }
  }
  if (!at) {
    w->Put(field, length);
    return;
  }
  w->Put(field, static_cast<size_t>(scheme + 3 - field));
  w->Put("***");
  w->Put(at, static_cast<size_t>(end - at));
}

// key=value&key=value...: the values of the keys that hold "pass" become "***".
void MaskFields(const char *fields, MaskWriter *w) {
  while (*fields) {
    size_t length = strcspn(fields, "&");
    const char *eq = static_cast<const char *>(memchr(fields, '=', length));
    if (eq && KeyHoldsPass(fields, static_cast<size_t>(eq - fields))) {
      w->Put(fields, static_cast<size_t>(eq - fields) + 1);
      w->Put("***");
    } else {
      PutHidingUserInfo(fields, length, w);
    }
    fields += length;
    if (*fields == '&') {
      w->Put("&", 1);
      ++fields;
    }
  }
}

}  // namespace

LogMasked Log_Mask(const char *request) {
  LogMasked masked;
  masked.text[0] = '\0';
  if (!request) return masked;
  MaskWriter w{&masked};
  const char *rest = MaskUserInfo(request, &w);
  const char *query = strchr(rest, '?');
  if (query) {
    w.Put(rest, static_cast<size_t>(query - rest) + 1);
    MaskFields(query + 1, &w);
  } else if (rest[0] != '/' && strchr(rest, '=')) {
    MaskFields(rest, &w);  // a form body on its own
  } else {
    w.Put(rest);
  }
  return masked;
}

const KavrelLogger *Log_Current(void) { return g_logger.load(std::memory_order_acquire); }

void Log_Install(const KavrelLogger *logger) { g_logger.store(logger, std::memory_order_release); }

void Log_Located(uint32_t code, const char *file, uint32_t line, const char *format, ...) {
  const KavrelLogger *logger = Log_Current();
  if (!logger || !logger->context || !logger->located_enabled || !logger->located) return;
  va_list args;
  va_start(args, format);
  logger->located(logger->context, code, 0, file, line, format, args);
  va_end(args);
}

void Log_Plain(uint32_t code, const char *format, ...) {
  const KavrelLogger *logger = Log_Current();
  if (!logger || !logger->context || !logger->plain_enabled || !logger->plain) return;
  va_list args;
  va_start(args, format);
  logger->plain(logger->context, code, 0, format, args);
  va_end(args);
}
