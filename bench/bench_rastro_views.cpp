// bench_rastro_views: how fast rastro's four views format a ring of 100,000 records, each
// as a ratio to a floor: the same fields of every record written with one plain formatted
// write (one fprintf with the view's columns and the record's own format joined). Output goes
// to the null device, so the figures are formatting and stream costs, not the console's.
//
//   bench_rastro_views [records]
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "rastro/rastro.h"

namespace {

struct Ring {
  rsf_cb *cb;
  rsf_ring ring;
  std::vector<rsf_rec> recs;
  char *texts;  // file names, formats and string arguments
};

const char *const kFormats[] = {"size:%d id:%d", "name=%s n=%ld.", "pool:%x %s ptr:%x size:%d id:%d", "plain text"};

Ring build(int n) {
  Ring r;
  r.cb = static_cast<rsf_cb *>(calloc(1, sizeof(rsf_cb)));
  r.recs.resize(static_cast<size_t>(n) + 1);
  r.texts = static_cast<char *>(calloc(1, 4096));
  char *p = r.texts;
  auto put = [&](const char *s) {
    char *at = p;
    strcpy(p, s);
    p += strlen(s) + 1;
    return at;
  };
  const char *files[] = {put("pool.c"), put("asf.c"), put("sort.c")};
  const char *formats[4];
  for (int i = 0; i < 4; ++i) formats[i] = put(kFormats[i]);
  const char *word = put("RSF_mem");
  r.cb->size = n + 1;
  r.cb->ring = &r.ring;
  r.ring.records = r.recs.data();
  r.ring.oldest = 0;
  r.ring.next = n;
  for (int i = 0; i < n; ++i) {
    rsf_rec &x = r.recs[static_cast<size_t>(i)];
    x.file = files[i % 3];
    x.line = 100 + i % 50;
    x.time = 1577966400u + static_cast<uint32_t>(i);
    x.stamp = static_cast<uint32_t>(i + 1);
    x.component = i % 7 == 0 ? RSF_QUILL : RSF_SHMEM;
    x.feature = RSF_CALL;
    x.pid = 1234;
    x.thrd = 7;
    x.session = i % 5;
    x.trans = 0x55;
    x.rstcb = 0xabc;
    int f = i % 4;
    x.format = formats[f];
    uint32_t w = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word));
    uint32_t a[RSF_ARGS] = {};
    if (f == 0) a[0] = static_cast<uint32_t>(i), a[1] = 7;
    if (f == 1) a[0] = w, a[1] = static_cast<uint32_t>(i);
    if (f == 2) a[0] = 0x36000000, a[1] = w, a[2] = 0x36001000, a[3] = 64, a[4] = 69;
    if (x.component == RSF_QUILL) a[0] = w, a[1] = w;
    memcpy(x.args, a, sizeof a);
  }
  rastro_mem_clear();
  rastro_mem_add(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.texts)), 4096);
  rastro_mem_add(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.recs.data())),
                 static_cast<uint32_t>(r.recs.size() * sizeof(rsf_rec)));
  rastro_mem_add(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r.ring)), sizeof r.ring);
  return r;
}

// One fprintf per record: the view's columns and the record's own format in one format text.
void floor_write(FILE *out, const Ring &r, int n, int long_header) {
  static const char *long_cols = "%10s %10s %10s %4d %5d %8s %5d %4d %4d %8x %8x %3d ";
  static const char *short_cols = "%10s %4d %4d ";
  std::string joined[4];
  for (int f = 0; f < 4; ++f) joined[f] = std::string(long_header ? long_cols : short_cols) + kFormats[f] + "\n";
  for (int i = 0; i < n; ++i) {
    const rsf_rec &x = r.recs[static_cast<size_t>(i)];
    int f = i % 4;
    const char *fmt = joined[f].c_str();
    const uint32_t *a = x.args;
    const char *s1 = reinterpret_cast<const char *>(static_cast<uintptr_t>(a[1]));
    const char *s0 = reinterpret_cast<const char *>(static_cast<uintptr_t>(a[0]));
    if (long_header) {
      const char *comp = number_to_name(x.component, rsf_components, rsf_component_count);
      const char *feat = number_to_name(x.feature, rsf_features, rsf_feature_count);
      const char *t = time_text(x.time);
      if (f == 1)
        fprintf(out, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans, x.rstcb, x.session,
                s0, a[1]);
      else if (f == 2)
        fprintf(out, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans, x.rstcb, x.session,
                a[0], s1, a[2], a[3], a[4]);
      else
        fprintf(out, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans, x.rstcb, x.session,
                a[0], a[1]);
    } else {
      if (f == 1) fprintf(out, fmt, x.file, x.line, x.session, s0, a[1]);
      else if (f == 2) fprintf(out, fmt, x.file, x.line, x.session, a[0], s1, a[2], a[3], a[4]);
      else fprintf(out, fmt, x.file, x.line, x.session, a[0], a[1]);
    }
  }
}

template <typename F>
double best_of(int rounds, F body) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    double t0 = bench_now_ms();
    body();
    double t = bench_now_ms() - t0;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 100000;
  if (n < 1) n = 100000;
  Ring r = build(n);
  FILE *out = fopen("NUL", "w");
  if (!out) {
    fprintf(stderr, "bench_rastro_views: cannot open the null device\n");
    return 1;
  }
  rastro_set_output(out);
  printf("records: %d (every 7th a quill record); output to the null device; best of 3\n", n);
  printf("%-7s %12s %12s %8s\n", "view", "view ms", "floor ms", "ratio");
  struct View {
    const char *name;
    int normal, long_header;
  } views[] = {{"view", 1, 0}, {"fview", 1, 1}, {"rview", 0, 0}, {"frview", 0, 1}};
  for (const View &v : views) {
    double tv = best_of(3, [&] { view_trace(r.cb, v.normal, v.long_header, 0, 0); });
    double tf = best_of(3, [&] { floor_write(out, r, n, v.long_header); });
    printf("%-7s %12.1f %12.1f %8.2f\n", v.name, tv, tf, tv / tf);
  }
  fclose(out);
  return 0;
}
