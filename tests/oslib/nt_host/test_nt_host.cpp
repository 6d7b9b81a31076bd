// The DNS domain from the registry and the host names that carry it.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <string>

#include "oslib/nt_api.h"

namespace {

const char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Sets (or with nullptr deletes) the registry's Domain value for the duration of a test and
// puts the original back afterwards.
class DomainValue {
 public:
  DomainValue() {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTcpip, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExA(key_, "Domain", nullptr, &type_, (BYTE *)saved_, &size) ==
           ERROR_SUCCESS;
    saved_size_ = size;
  }
  ~DomainValue() {
    if (had_)
      RegSetValueExA(key_, "Domain", 0, type_, (const BYTE *)saved_, saved_size_);
    else
      RegDeleteValueA(key_, "Domain");
    RegCloseKey(key_);
    nt_dns_domain_forget();
  }
  void set(const char *value) {
    if (value)
      RegSetValueExA(key_, "Domain", 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
    else
      RegDeleteValueA(key_, "Domain");
    nt_dns_domain_forget();
  }
  // Changes the value without making the library read it again.
  void set_unseen(const char *v) {
    RegSetValueExA(key_, "Domain", 0, REG_SZ, (const BYTE *)v, (DWORD)strlen(v) + 1);
  }
  void set_dword(DWORD v) {
    RegSetValueExA(key_, "Domain", 0, REG_DWORD, (const BYTE *)&v, sizeof v);
    nt_dns_domain_forget();
  }

 private:
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_SZ;
  char saved_[256];
  DWORD saved_size_ = 0;
};

TEST(DnsDomain, FromRegistry) {
  DomainValue value;
  char buf[64];
  DWORD size;

  value.set("example.test");
  size = sizeof buf;
  EXPECT_EQ(1, nt_dns_domain(buf, &size));
  EXPECT_STREQ("example.test", buf);
  EXPECT_EQ(12u, size);

  // Read once per process: a later registry change is not seen until forgotten.
  value.set_unseen("other.test");
  size = sizeof buf;
  EXPECT_EQ(1, nt_dns_domain(buf, &size));
  EXPECT_STREQ("example.test", buf);

  // A small buffer gets a cut, NUL-ended text.
  size = 5;
  EXPECT_EQ(1, nt_dns_domain(buf, &size));
  EXPECT_STREQ("exam", buf);

  struct Missing {
    const char *what;
    void (*make)(DomainValue &);
  } missing[] = {
      {"empty value", [](DomainValue &v) { v.set(""); }},
      {"no value", [](DomainValue &v) { v.set(nullptr); }},
      {"not a string", [](DomainValue &v) { v.set_dword(7); }},
  };
  for (const Missing &m : missing) {
    m.make(value);
    strcpy(buf, "junk");
    size = sizeof buf;
    EXPECT_EQ(0, nt_dns_domain(buf, &size)) << m.what;
    EXPECT_STREQ("", buf) << m.what;
  }
}

TEST(HostName, DomainSuffix) {
  DomainValue value;
  char plain[256];
  value.set("");
  ASSERT_EQ(0, nt_gethostname(plain, sizeof plain));
  char sys[256];
  ASSERT_EQ(0, gethostname(sys, sizeof sys));
  EXPECT_STREQ(sys, plain) << "an empty domain adds nothing";

  value.set("example.test");
  char full[256];
  ASSERT_EQ(0, nt_gethostname(full, sizeof full));
  if (strchr(sys, '.')) {
    EXPECT_STREQ(sys, full) << "a name with a '.' keeps its own domain";
  } else {
    EXPECT_EQ(std::string(sys) + ".example.test", std::string(full));
  }

  // Too small for the name with its suffix: errno 14, and nothing written past the size.
  char small[64];
  memset(small, 'G', sizeof small);
  size_t need = strlen(full) + 1;
  errno = 0;
  EXPECT_EQ(-1, nt_gethostname(small, (int)need - 1));
  EXPECT_EQ(NT_EFAULT, errno);
  EXPECT_EQ('G', small[need - 1]);
  EXPECT_EQ(0, nt_gethostname(small, (int)need));
  EXPECT_STREQ(full, small);
}

struct ByAddr {
  std::string name;
  hostent *entry = nullptr;
};

DWORD WINAPI look_up_loopback(void *arg) {
  ByAddr *r = (ByAddr *)arg;
  unsigned char loopback[4] = {127, 0, 0, 1};
  r->entry = nt_gethostbyaddr((const char *)loopback, 4, AF_INET);
  if (r->entry) r->name = r->entry->h_name;
  return 0;
}

TEST(HostByAddr, ThreadCopyWithSuffix) {
  DomainValue value;
  value.set("example.test");
  ByAddr mine;
  look_up_loopback(&mine);
  ASSERT_NE(nullptr, mine.entry) << "errno " << errno;
  EXPECT_EQ(AF_INET, mine.entry->h_addrtype);
  EXPECT_EQ(4, mine.entry->h_length);
  ASSERT_NE(nullptr, mine.entry->h_addr_list[0]);
  EXPECT_EQ(0, memcmp("\x7f\0\0\x01", mine.entry->h_addr_list[0], 4));
  // The system's own name for the address, suffixed when it holds no '.'.
  hostent *raw = gethostbyaddr("\x7f\0\0\x01", 4, AF_INET);
  ASSERT_NE(nullptr, raw);
  std::string raw_name = raw->h_name;
  EXPECT_EQ(strchr(raw_name.c_str(), '.') ? raw_name : raw_name + ".example.test", mine.name);

  // Another thread's look-up fills its own copy, not this thread's.
  ByAddr other;
  HANDLE t = CreateThread(nullptr, 0, look_up_loopback, &other, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
  CloseHandle(t);
  ASSERT_NE(nullptr, other.entry);
  EXPECT_NE(mine.entry, other.entry);
  EXPECT_EQ(mine.name, std::string(mine.entry->h_name));

  errno = 0;
  EXPECT_EQ(nullptr, nt_gethostbyaddr("\x7f\0\0\x01", 1, AF_INET)) << "bad address length";
  EXPECT_NE(0, errno);
}

}  // namespace
