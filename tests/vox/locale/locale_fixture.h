// The fixture of the locale tests: the installed set that testbed/voxwrite writes (installed
// once per test program), a fresh locale per test and the locale environment cleared.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "tests/oslib/tempdir.h"
#include "voxwrite.h"
#include "vox/vx.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_object.h"
#include "vox/vx_registry.h"
#include "vox/vx_st.h"

namespace voxtest {

// The library reads the C runtime's environment.
inline void setenv_(const char *name, const char *value) {
  _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
}

inline std::string g_dir;  // the installed CORVALISDIR

inline std::string source_dir() {
  const char *s = getenv("KBX_SOURCE_DIR");
  return s ? s : "../..";
}

inline std::string win_path(std::string p) {
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

class LocaleBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_dir.empty()) return;
    g_dir = testtmp::fresh("vox_locale_set");
    std::string error;
    ASSERT_TRUE(voxw::install(win_path(source_dir() + "/testbed/voxwrite/set"), g_dir, &error))
        << error;
  }
  void SetUp() override {
    for (const char *v : {"VX_ALL", "VX_CTYPE", "VX_COLLATE", "VX_NUMERIC", "VX_MONETARY",
                          "VX_TIME", "VX_MESSAGES", "VX_LANG", "VX_PATH"})
      setenv_(v, nullptr);
    setenv_("CORVALISDIR", g_dir.c_str());
    vx_registry_reset();
    ASSERT_EQ(0, vx_locale_create(&loc_));
  }
  void TearDown() override {
    vx_locale_release(loc_);
    setenv_("CORVALISDIR", nullptr);
  }

  // setlocale's name, or "<null N>" with the error.
  std::string set(int category, const char *text, const char *dir = nullptr) {
    loc_->error = 0;
    char *name = vx_setlocale_dir(loc_, category, text, dir);
    if (!name) return "<null " + std::to_string(loc_->error) + ">";
    std::string n = name;
    vx_strfree(name);
    return n;
  }

  // Loads every category of name (failing the test when it does not load); error cleared.
  void load(const char *name) {
    ASSERT_NE("<null", set(VX_LC_ALL, name).substr(0, 5)) << name;
    loc_->error = 0;
  }

  uint16_t class_of(const char *bytes) {
    int err = 0;
    const void *leaf = vx_st_lookup_str((const uint8_t *)bytes, loc_->ctype_table, &err);
    uint16_t v = 0;
    if (leaf) memcpy(&v, leaf, 2);
    return v;
  }

  VxLocale *loc_ = nullptr;
};
}  // namespace voxtest
