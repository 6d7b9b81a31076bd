// drv_addr: address texts and socket addresses of the transport driver: parsing
// "host|service|protocol" into an address record, formatting a record back into a text, and
// converting records to and from the socket addresses the socket calls take.
#include "asf/driver.h"

#include <winsock.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asf/asfos.h"
#include "oslib/os_lookup.h"
#include "oslib/ospath.h"

namespace {

const uint32_t kLoopback = 0x7f000001u;
const int kOsiFamily = 7;

// Copies a name into the asf_cb's error text, cut to fit.
void name_to_errstr(asf_cb *cb, const char *name) {
  size_t n = strlen(name);
  if (n >= sizeof cb->errstr) n = sizeof cb->errstr - 1;
  memcpy(cb->errstr, name, n);
  cb->errstr[n] = '\0';
}

bool digits_and_dots(const char *text) {
  for (; *text; ++text)
    if (!(*text >= '0' && *text <= '9') && *text != '.') return false;
  return true;
}

// A decimal port or selector of at most 65535: true with *value; false for anything else.
bool small_number(const char *text, uint16_t *value) {
  unsigned long n = 0;
  for (const char *p = text; *p; ++p) {
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    if (n > 0xffff) return false;
  }
  *value = static_cast<uint16_t>(n);
  return true;
}

// Splits an address text into its first two parts, dropping everything from the last '|':
// false when the text is missing, too long or lacks either '|'.
bool split_address(const char *text, char *buffer, char **first, char **second) {
  if (!text) return false;
  size_t n = strlen(text);
  if (n > SOC_ADDRESS_TEXT_MAX) return false;
  memcpy(buffer, text, n + 1);
  char *last = strrchr(buffer, '|');
  if (!last) return false;
  *last = '\0';
  char *bar = strchr(buffer, '|');
  if (!bar) return false;
  *bar = '\0';
  *first = buffer;
  *second = bar + 1;
  return true;
}

// The formatted-address record of *result, made when the caller passes none: its text, or
// NULL with -406.
char *result_text(asf_addrrec **result, asf_cb *cb) {
  if (!*result) {
    *result = static_cast<asf_addrrec *>(asf_alloc(nullptr, sizeof(asf_addrrec)));
    if (!*result) return nullptr;
  }
  asf_addrrec *r = *result;
  if (!r->value) {
    r->value = static_cast<asf_netaddr *>(asf_alloc(nullptr, sizeof(asf_netaddr)));
    if (!r->value) return nullptr;
  }
  if (!r->value->text) {
    r->value->text = static_cast<char *>(asf_alloc(nullptr, SOC_ADDRESS_TEXT_MAX));
    if (!r->value->text) return nullptr;
  }
  return r->value->text;
}

const char *protocol_of(const asf_netconn *conn, const char *fallback) {
  return conn && conn->protocol ? conn->protocol : fallback;
}

void put16(unsigned char *p, uint16_t v) { memcpy(p, &v, 2); }
uint16_t get16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

}  // namespace

void soc_addrrec_free(asf_addrrec *record) {
  if (!record) return;
  if (record->value) {
    asf_free(nullptr, record->value->text);
    asf_free(nullptr, record->value);
  }
  asf_free(nullptr, record);
}

int soctcp_parse_address(const char *text, soc_address *record, asf_cb *cb,
                         uint32_t conn_flags) {
  char buffer[SOC_ADDRESS_TEXT_MAX + 1];
  char *host, *service;
  if (!split_address(text, buffer, &host, &service)) return asf_cb_fail(cb, SOC_ERR_ADDRESS, 0);

  uint16_t port = 0;
  if (asf_all_digits(service)) {
    // A number that does not fit a port would silently name another one.
    if (!small_number(service, &port)) return asf_cb_fail(cb, SOC_ERR_ADDRESS, 0);
    record->tcp.port = htons(port);
  } else {
    ServiceCopy found;
    if (os_getservbyname_r(service, "tcp", &found, 0) != 0) {
      int e = errno;
      name_to_errstr(cb, service);
      return asf_cb_fail(cb, SOC_ERR_SERVICE, e);
    }
    record->tcp.port = static_cast<uint16_t>(found.port);
  }

  if (*host == '*') {
    if (conn_flags & SOC_LISTENER) {
      record->tcp.address = INADDR_ANY;
      return 0;
    }
    ++host;
  }
  if (digits_and_dots(host)) {
    // inet_addr answers INADDR_NONE for a text it cannot read; only the broadcast text itself
    // may mean that address.
    unsigned long a = inet_addr(host);
    if (a == INADDR_NONE && strcmp(host, "255.255.255.255") != 0) {
      name_to_errstr(cb, host);
      return asf_cb_fail(cb, SOC_ERR_HOST, 0);
    }
    record->tcp.address = static_cast<uint32_t>(a);
    return 0;
  }
  HostCopy found;
  if (os_gethostbyname_r(host, &found, 0) != 0 || found.length < 4) {
    name_to_errstr(cb, host);
    return asf_cb_fail(cb, SOC_ERR_HOST, 0);
  }
  memcpy(&record->tcp.address, found.address, 4);
  return 0;
}

int socosi_parse_address(const char *text, soc_address *record, asf_cb *cb,
                         uint32_t conn_flags) {
  char buffer[SOC_ADDRESS_TEXT_MAX + 1];
  char *name, *selector;
  if (!split_address(text, buffer, &name, &selector)) return asf_cb_fail(cb, SOC_ERR_ADDRESS, 0);
  uint16_t value = 0;
  // The record holds a name of SOC_OSI_NAME_MAX characters and a 16-bit selector.
  if (strlen(name) > SOC_OSI_NAME_MAX || !asf_all_digits(selector) ||
      !small_number(selector, &value))
    return asf_cb_fail(cb, SOC_ERR_ADDRESS, 0);
  memset(record->osi.name, 0, sizeof record->osi.name);
  memcpy(record->osi.name, name, strlen(name));
  record->osi.selector = htons(value);
  return 0;
}

int soctcp_format_address(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                          asf_cb *cb) {
  char *text = result_text(result, cb);
  if (!text) return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
  uint32_t address = ntohl(record->tcp.address);
  int kind = SOC_ADDR_NAMED;
  char name[OS_HOST_NAME_SIZE + 1];
  if (address == kLoopback) {
    strcpy(name, "localhost");
  } else if (address == 0) {
    strcpy(name, "WILDCARD");
  } else if (conn && record->tcp.address == conn->target.tcp.address &&
             record->tcp.address == conn->other.tcp.address &&
             os_hostname(name, sizeof name) == 0) {
  } else {
    HostCopy found;
    if (os_gethostbyaddr_r(reinterpret_cast<const char *>(&record->tcp.address), 4, AF_INET,
                           &found, 0) == 0 &&
        found.name[0]) {
      snprintf(name, sizeof name, "%s", found.name);
    } else {
      snprintf(name, sizeof name, "%x", address);
      kind = SOC_ADDR_HEX;
    }
  }
  snprintf(text, SOC_ADDRESS_TEXT_MAX, "%s|%u|%s", name, ntohs(record->tcp.port),
           protocol_of(conn, "soctcp"));
  (*result)->value->kind = kind;
  return 0;
}

int socosi_format_address(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                          asf_cb *cb) {
  char *text = result_text(result, cb);
  if (!text) return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
  char name[SOC_OSI_NAME_MAX + 1];
  memcpy(name, record->osi.name, SOC_OSI_NAME_MAX);
  name[SOC_OSI_NAME_MAX] = '\0';
  snprintf(text, SOC_ADDRESS_TEXT_MAX, "%s|%u|%s", name, ntohs(record->osi.selector),
           protocol_of(conn, "socosi"));
  (*result)->value->kind = SOC_ADDR_NAMED;
  return 0;
}

int soctcp_to_sockaddr(const soc_address *record, unsigned char *sockaddr, int *length) {
  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = record->tcp.port;
  in.sin_addr.s_addr = record->tcp.address;
  memcpy(sockaddr, &in, sizeof in);
  *length = sizeof in;
  return 0;
}

// OSI socket address: family 7, a zero word, the name's length + 2, the selector's length 2,
// the selector (network order), then the name.
int socosi_to_sockaddr(const soc_address *record, unsigned char *sockaddr, int *length) {
  memset(sockaddr, 0, SOC_SOCKADDR_ROOM);
  size_t n = strnlen(record->osi.name, SOC_OSI_NAME_MAX);
  put16(sockaddr, kOsiFamily);
  put16(sockaddr + 4, static_cast<uint16_t>(n + 2));
  put16(sockaddr + 6, 2);
  memcpy(sockaddr + 8, &record->osi.selector, 2);
  memcpy(sockaddr + 10, record->osi.name, n);
  *length = SOC_SOCKADDR_ROOM;
  return 0;
}

int soctcp_from_sockaddr(const unsigned char *sockaddr, soc_address *record) {
  sockaddr_in in;
  memcpy(&in, sockaddr, sizeof in);
  record->tcp.port = in.sin_port;
  record->tcp.address = in.sin_addr.s_addr;
  return 0;
}

int socosi_from_sockaddr(const unsigned char *sockaddr, soc_address *record) {
  size_t n = get16(sockaddr + 4);
  n = n >= 2 ? n - 2 : 0;
  if (n > SOC_OSI_NAME_MAX) n = SOC_OSI_NAME_MAX;
  memset(record->osi.name, 0, sizeof record->osi.name);
  memcpy(record->osi.name, sockaddr + 10, n);
  memcpy(&record->osi.selector, sockaddr + 8, 2);
  return 0;
}

void soctcp_dotted(const soc_address *record, char *text) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&record->tcp.address);
  sprintf(text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
