// bench_vox: how fast the locale library converts and keys text, each as a ratio to Wine's
// own routine on the same input in the same run:
//   widen: 10 MB of single-byte text (en_US, 8859-1) to wide characters with vx_mbstowcs,
//          against MultiByteToWideChar with code page 28591;
//   keys:  sort keys of 100,000 words with vx_strxfrm, against LCMapStringA's LCMAP_SORTKEY
//          (en-US); the three-level fr_CA collation is timed too, against the same floor.
// A ratio below 1 means faster than Wine. Each figure is the median of five repetitions; the
// last lines are "ratio NAME MEDIAN" for a script. The locale files are the test set
// (testbed/voxwrite/set), installed into a temporary folder.
//
//   bench_vox
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "voxwrite.h"
#include "vox/vx_char.h"
#include "vox/vx_collate.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_registry.h"

namespace {

const int kRepetitions = 5;

template <typename F>
double median_ms(F run) {
  std::vector<double> t;
  for (int i = 0; i < kRepetitions; ++i) {
    double start = bench_now_ms();
    run();
    t.push_back(bench_now_ms() - start);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string windows_path(std::string p) {
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

VxLocale *load(const char *name) {
  VxLocale *l = nullptr;
  if (vx_locale_create(&l) != 0) return nullptr;
  char *r = vx_setlocale(l, VX_LC_ALL, name);
  if (!r) {
    fprintf(stderr, "bench_vox: %s does not load (error %d)\n", name, l->error);
    vx_locale_free(l);
    return nullptr;
  }
  vx_strfree(r);
  return l;
}

}  // namespace

int main() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string dir = std::string(temp) + "bench_vox_set";
  std::string error;
  if (!voxw::install(windows_path(std::string(KBX_SOURCE_DIR) + "/testbed/voxwrite/set"), dir,
                     &error)) {
    fprintf(stderr, "bench_vox: %s\n", error.c_str());
    return 1;
  }
  _putenv(("CORVALISDIR=" + dir).c_str());
  vx_registry_reset();
  VxLocale *en = load("en_us\\0333.lco"), *fr = load("fr_ca\\0333.lco");
  if (!en || !fr) return 1;

  // 10 MB of 8859-1 text: printable bytes of both halves, with blanks and line ends.
  srand(1);
  const int kBytes = 10 * 1024 * 1024;
  std::string text(kBytes, ' ');
  for (int i = 0; i < kBytes; ++i) {
    int r = rand() % 100;
    text[i] = r < 10 ? ' ' : r == 10 ? '\n' : r < 80 ? (char)('a' + rand() % 26) : (char)(0xC0 + rand() % 64);
  }
  std::vector<uint32_t> wide((size_t)kBytes + 1);
  std::vector<WCHAR> utf16((size_t)kBytes + 1);
  int got = 0, wine_got = 0;
  double widen = median_ms([&] { got = vx_mbstowcs(en, wide.data(), text.c_str(), kBytes + 1); });
  double widen_floor = median_ms([&] {
    wine_got = MultiByteToWideChar(28591, 0, text.data(), kBytes, utf16.data(), kBytes);
  });
  if (got != kBytes || wine_got != kBytes || wide[1234] != utf16[1234]) {
    fprintf(stderr, "bench_vox: the conversions disagree (%d, %d)\n", got, wine_got);
    return 1;
  }

  // 100,000 words of 3 to 12 letters, some accented, some capitalised.
  const int kWords = 100000;
  std::vector<std::string> words;
  for (int i = 0; i < kWords; ++i) {
    int n = 3 + rand() % 10;
    std::string w;
    for (int k = 0; k < n; ++k) {
      int r = rand() % 40;
      w += r < 26 ? (char)('a' + r) : r < 30 ? (char)"\xe0\xe8\xe9\xe2"[r - 26] : (char)('a' + rand() % 26);
    }
    if (i % 7 == 0) w[0] = (char)(w[0] - 0x20);
    words.push_back(w);
  }
  char key[512];
  long long total = 0;
  auto keys_of = [&](VxLocale *l) {
    return median_ms([&] {
      for (const std::string &w : words) total += vx_strxfrm(l, key, w.c_str(), sizeof key);
    });
  };
  double keys_en = keys_of(en), keys_fr = keys_of(fr);
  double keys_floor = median_ms([&] {
    for (const std::string &w : words)
      total += LCMapStringA(0x0409, LCMAP_SORTKEY, w.c_str(), -1, key, sizeof key);
  });
  if (total <= 0) return 1;

  printf("widen 10 MB:      vx_mbstowcs %.1f ms, MultiByteToWideChar %.1f ms\n", widen,
         widen_floor);
  printf("sort keys 100000: vx_strxfrm en_US %.1f ms, fr_CA %.1f ms, LCMapStringA %.1f ms\n",
         keys_en, keys_fr, keys_floor);
  printf("ratio widen %.3f\n", widen / widen_floor);
  printf("ratio keys %.3f\n", keys_en / keys_floor);
  printf("ratio keys_three_levels %.3f\n", keys_fr / keys_floor);
  vx_locale_free(en);
  vx_locale_free(fr);
  return 0;
}
