// nt_registry_environment against the prefix's registry: both values, a missing one, one too
// long for its buffer. The values found before the test are put back afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "oslib/nt_proc.h"

namespace {

// Lies under HKEY_LOCAL_MACHINE, so the test changes machine-wide values and has to put them back.
const char kKey[] = "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment";

struct Saved {
  // Tells an absent value from an empty one: restore deletes the first again and writes the second
  // back as an empty string.
  bool had = false;
  std::string value;
};

Saved save(HKEY key, const char *name) {
  Saved s;
  char buf[1024];
  DWORD type, size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, &type, (BYTE *)buf, &size) == ERROR_SUCCESS) {
    s.had = true;
    // The size of REG_SZ data counts the ending NUL, which is dropped here; the check for 0 keeps
    // the unsigned subtraction from wrapping.
    s.value.assign(buf, size ? size - 1 : 0);
  }
  return s;
}

void put(HKEY key, const char *name, const std::string &value) {
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value.c_str(), (DWORD)value.size() + 1);
}

void restore(HKEY key, const char *name, const Saved &s) {
  if (s.had) put(key, name, s.value);
  else RegDeleteValueA(key, name);
}

TEST(RegistryEnvironment, BothValuesAMissingOneAndOneTooLong) {
  HKEY key;
  // Opens the key if it exists already. On failure the ASSERT leaves before any value has been
  // touched.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  Saved dir = save(key, "CORVALISDIR"), server = save(key, "CORVALISSERVER");
  char a[256], b[256];

  put(key, "CORVALISDIR", "C:\\Corvalis");
  put(key, "CORVALISSERVER", "basalt_one");
  // EXPECT, not ASSERT, from here on: a failed check must still reach the restore calls at the
  // end.
  EXPECT_EQ(0, nt_registry_environment(a, b));
  EXPECT_STREQ("CORVALISDIR=C:\\Corvalis", a);
  EXPECT_STREQ("CORVALISSERVER=basalt_one", b);

  RegDeleteValueA(key, "CORVALISSERVER");
  EXPECT_EQ(-1, nt_registry_environment(a, b));

  put(key, "CORVALISSERVER", "basalt_one");
  put(key, "CORVALISDIR", std::string(250, 'd'));  // "CORVALISDIR=" + 250 does not fit 256
  EXPECT_EQ(-1, nt_registry_environment(a, b));
  // The part that fits stays in the buffer: 12 + 243 = 255 characters and the NUL fill all 256
  // bytes.
  EXPECT_EQ(std::string("CORVALISDIR=") + std::string(243, 'd'), std::string(a));

  restore(key, "CORVALISDIR", dir);
  restore(key, "CORVALISSERVER", server);
  RegCloseKey(key);
}

}  // namespace
