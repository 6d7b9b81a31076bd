// bench_rastro_views: how fast rastro's four views format a ring of 100,000 records, each
// as a ratio to two floors:
//   buffered: the same fields of every record formatted with one snprintf into a buffer (the
//             view's columns and the record's own format joined, the time text built as the
//             view builds it) and written with one fwrite per record, the cheapest plain way;
//   raw:      the already formatted bytes of every record written with one fwrite each, the
//             limit of any view.
// Output goes to the null device, so the figures are formatting and stream costs, not the
// console's. The view and its floors take turns within each repetition; each figure is the
// median of the repetitions, with their range, the ratios the medians of the repetitions'
// ratios; the last lines are "ratio NAME MEDIAN" for a script.
//
//   bench_rastro_views [records] [repetitions]
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

// One snprintf into a buffer and one fwrite per record: the view's columns and the record's own
// format in one format text. With `keep`, the formatted bytes of every record are kept.
void floor_write(FILE *out, const Ring &r, int n, int long_header, std::vector<std::string> *keep) {
  static const char *long_cols = "%10s %10s %10s %4d %5d %8s %5d %4d %4d %8x %8x %3d ";
  static const char *short_cols = "%10s %4d %4d ";
  std::string joined[4];
  for (int f = 0; f < 4; ++f) joined[f] = std::string(long_header ? long_cols : short_cols) + kFormats[f] + "\n";
  char buf[1024];
  for (int i = 0; i < n; ++i) {
    const rsf_rec &x = r.recs[static_cast<size_t>(i)];
    int f = i % 4;
    const char *fmt = joined[f].c_str();
    const uint32_t *a = x.args;
    const char *s1 = reinterpret_cast<const char *>(static_cast<uintptr_t>(a[1]));
    const char *s0 = reinterpret_cast<const char *>(static_cast<uintptr_t>(a[0]));
    int len;
    if (long_header) {
      const char *comp = number_to_name(x.component, rsf_components, rsf_component_count);
      const char *feat = number_to_name(x.feature, rsf_features, rsf_feature_count);
      const char *t = time_text(x.time);
      if (f == 1)
        len = snprintf(buf, sizeof buf, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans,
                       x.rstcb, x.session, s0, a[1]);
      else if (f == 2)
        len = snprintf(buf, sizeof buf, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans,
                       x.rstcb, x.session, a[0], s1, a[2], a[3], a[4]);
      else
        len = snprintf(buf, sizeof buf, fmt, comp, feat, x.file, x.line, x.pid, t, x.stamp, x.csvr, x.thrd, x.trans,
                       x.rstcb, x.session, a[0], a[1]);
    } else {
      if (f == 1) len = snprintf(buf, sizeof buf, fmt, x.file, x.line, x.session, s0, a[1]);
      else if (f == 2) len = snprintf(buf, sizeof buf, fmt, x.file, x.line, x.session, a[0], s1, a[2], a[3], a[4]);
      else len = snprintf(buf, sizeof buf, fmt, x.file, x.line, x.session, a[0], a[1]);
    }
    if (len < 0) len = 0;
    if (len >= (int)sizeof buf) len = (int)sizeof buf - 1;
    fwrite(buf, 1, (size_t)len, out);
    if (keep) keep->emplace_back(buf, (size_t)len);
  }
}

// The raw floor: the formatted bytes of every record, one fwrite each.
void raw_write(FILE *out, const std::vector<std::string> &lines) {
  for (const std::string &l : lines) fwrite(l.data(), 1, l.size(), out);
}

struct Figure {
  double median, low, high;
};

Figure figure_of(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  size_t m = t.size() / 2;
  double median = t.size() % 2 ? t[m] : (t[m - 1] + t[m]) / 2;
  return {median, t.front(), t.back()};
}

template <typename F>
double ms_of(F body) {
  double t0 = bench_now_ms();
  body();
  return bench_now_ms() - t0;
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 100000;
  if (n < 1) n = 100000;
  int reps = argc > 2 ? atoi(argv[2]) : 5;
  if (reps < 1) reps = 5;
  Ring r = build(n);
  FILE *out = fopen("NUL", "w");
  if (!out) {
    fprintf(stderr, "bench_rastro_views: cannot open the null device\n");
    return 1;
  }
  rastro_set_output(out);
  printf("records: %d (every 7th a quill record); output to the null device; median [range] of %d\n", n, reps);
  printf("%-7s %22s %22s %22s %17s %17s\n", "view", "view ms", "buffered floor ms", "raw floor ms", "ratio", "raw");
  struct View {
    const char *name;
    int normal, long_header;
  } views[] = {{"view", 1, 0}, {"fview", 1, 1}, {"rview", 0, 0}, {"frview", 0, 1}};
  std::string lines;
  for (const View &v : views) {
    std::vector<std::string> formatted;
    floor_write(out, r, n, v.long_header, &formatted);
    // The three take turns within each repetition, so that a change in the machine's load
    // weighs on all of them alike; each ratio is the median of the repetitions' ratios.
    std::vector<double> view_ms, floor_ms, raw_ms, ratio, raw_ratio;
    for (int k = 0; k < reps; ++k) {
      view_ms.push_back(ms_of([&] { view_trace(r.cb, v.normal, v.long_header, 0, 0); }));
      floor_ms.push_back(ms_of([&] { floor_write(out, r, n, v.long_header, nullptr); }));
      raw_ms.push_back(ms_of([&] { raw_write(out, formatted); }));
      ratio.push_back(view_ms.back() / floor_ms.back());
      raw_ratio.push_back(view_ms.back() / raw_ms.back());
    }
    Figure tv = figure_of(view_ms), tf = figure_of(floor_ms), tr = figure_of(raw_ms);
    Figure q = figure_of(ratio), qr = figure_of(raw_ratio);
    printf("%-7s %8.1f [%5.1f-%5.1f] %8.1f [%5.1f-%5.1f] %8.1f [%5.1f-%5.1f] %5.2f [%4.2f-%4.2f] %5.2f [%4.2f-%4.2f]\n",
           v.name, tv.median, tv.low, tv.high, tf.median, tf.low, tf.high, tr.median, tr.low, tr.high, q.median, q.low,
           q.high, qr.median, qr.low, qr.high);
    char line[128];
    snprintf(line, sizeof line, "ratio %s %.2f\nratio %s-raw %.2f\n", v.name, q.median, v.name, qr.median);
    lines += line;
  }
  fputs(lines.c_str(), stdout);
  fclose(out);
  return 0;
}
