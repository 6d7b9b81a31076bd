// aioreport: the AIO report and statistics resets (see aioreport.h).
#include "belib/aioreport.h"

#include <string.h>

#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/mtrt.h"

namespace {

// Plain and sequential reads are counted under separate codes (1 and 3), so a read column needs
// their sum: 40 READ and 2 READ_SEQ show as 42.
uint32_t reads_of(const uint32_t *c) { return c[AIOOP_READ] + c[AIOOP_READ_SEQ]; }
uint32_t writes_of(const uint32_t *c) { return c[AIOOP_WRITE] + c[AIOOP_WRITE_SEQ]; }

// `cls` does not appear in the row; it only selects which codes count as reads and writes. The
// field widths follow the heading that aio_report prints above the rows.
void queue_row(FILE *out, const char *name, int id, const aio_ioq *q, int cls) {
  uint32_t rd = reads_of(q->per_code), wr = writes_of(q->per_code), cp = q->per_code[AIOOP_COPY];
  // Class opt counts its transfers under codes 16 and 17, which aio_op_name shows as OP_READ and
  // OP_WRITE. The usual sums would miss them, and the copy column is set to 0.
  if (cls == MT_CLASS_OPT) rd = q->per_code[16], wr = q->per_code[17], cp = 0;
  fprintf(out, "%5s %3d ", name, id);
  fprintf(out, "%6d %6d ", q->len, q->maxlen);
  fprintf(out, "%8u %8u %8u %8u\n", q->total, rd, wr, cp);
}

int now_clock() {
  mtcb *m = mt_control();
  return m ? m->clock : 0;
}

}  // namespace

// The sections come in the order of the code, not of the bits: queues (0x8) precede files (0x4).
// Counters are only read here, so successive reports show running totals until aio_stats_reset
// clears them.
void aio_report(aioshcb *cb, FILE *out, int mask, int start_time) {
  if (!cb) cb = aio_control();
  if (!cb || !out) return;
  int elapsed = now_clock() - start_time;
  // `elapsed` divides the io/s figures. A report in the same clock tick as the start, or without a
  // runtime (clock 0), would give zero or a negative value, so at least 1 is used.
  if (elapsed <= 0) elapsed = 1;
  gfile_table *files = cb->files;
  if (mask & AIO_REPORT_GLOBAL) {
    fprintf(out, "\nAIO global info:\n");
    fprintf(out, "%4d aio classes\n", cb->nclasses);
    fprintf(out, "%4d open files\n", files ? files->nopen : 0);
    fprintf(out, "%4d max global files\n", files ? files->nslots : 0);
  }
  if (mask & AIO_REPORT_QUEUES) {
    fprintf(out, "\nAIO I/O queues:\n");
    fprintf(out, "q name/id    len maxlen totalops  dskread dskwrite  dskcopy\n");
    for (int k = 0; k < AIO_NCLASSES; ++k) {
      aio_class *c = cb->table[k];
      // The table has a slot per VP class number, and a class that was not made leaves a null
      // there.
      if (!c) continue;
      queue_row(out, mt_class_name(k), c->misc->number, c->misc, k);
      for (aio_iovp *v = c->vps; v; v = v->next)
        if (v->own) queue_row(out, mt_class_name(k), v->number, v->own, k);
    }
    for (int gfd = GFILE_RESERVED; files && gfd < files->nslots; ++gfd) {
      gfile *f = gfile_lookup(files, gfd, 0);
      // Open files of the same path share one queue. Only the gfd that made it prints the row, so
      // a queue made by gfd 7 and shared by gfd 9 is listed once, under 7.
      if (f && f->ioq && f->ioq->gfd == gfd) queue_row(out, "gfd", gfd, f->ioq, MT_CLASS_AIO);
    }
  }
  if (mask & AIO_REPORT_VPS) {
    fprintf(out, "\nAIO I/O vps:\n");
    fprintf(out, "class/vp s  io/s totalops  dskread dskwrite  dskcopy  wakeups  io/wup  errors\n");
    for (int k = 0; k < AIO_NCLASSES; ++k) {
      aio_class *c = cb->table[k];
      for (aio_iovp *v = c ? c->vps : nullptr; v; v = v->next) {
        fprintf(out, "%5s %2d ", mt_class_name(k), v->number);
        // A VP that is neither idle nor busy, such as one in state AIOVP_FAILED, shows as "-".
        fprintf(out, "%1s ", v->state == AIOVP_IDLE ? "i" : v->state == AIOVP_BUSY ? "b" : "-");
        fprintf(out, "%5.1f ", (double)v->ops / elapsed);
        fprintf(out, "%8u %8u %8u %8u ", v->ops, reads_of(v->per_code), writes_of(v->per_code),
                v->per_code[AIOOP_COPY]);
        // Average operations served per wakeup: 30 operations in 12 wakeups print 2.5. A VP that
        // was never woken prints 0.0 instead of dividing by zero.
        fprintf(out, "%8u %5.1f", v->wakeups, v->wakeups ? (double)v->ops / v->wakeups : 0.0);
        fprintf(out, " %7u\n", v->errors);
      }
    }
  }
  if (mask & AIO_REPORT_FILES) {
    fprintf(out, "\nAIO global files:\n");
    fprintf(out, "gfd pathname         totalops  dskread dskwrite  io/s\n");
    for (int gfd = GFILE_RESERVED; files && gfd < files->nslots; ++gfd) {
      gfile *f = gfile_lookup(files, gfd, 0);
      if (!f) continue;
      uint32_t rd = 0, wr = 0;
      // A file's own statistics are preferred. The fallback takes the counters of its queue, which
      // cover every file sharing that queue; a file with neither shows zeros.
      if (f->stats) {
        rd = f->stats->reads, wr = f->stats->writes;
      } else if (f->ioq) {
        rd = reads_of(f->ioq->per_code), wr = writes_of(f->ioq->per_code);
      }
      fprintf(out, "%3d ", gfd);
      fprintf(out, "%-16s ", f->path);
      fprintf(out, "%8u %8u %8u ", rd + wr, rd, wr);
      fprintf(out, "%5.1f\n", (double)(rd + wr) / elapsed);
    }
  }
  if (mask & AIO_REPORT_BIGBUF) {
    fprintf(out, "\nAIO big buffer usage summary:\n");
    fprintf(out, "class                 reads                                   writes\n");
    fprintf(out, "       pages    ops  pgs/op  holes  hl-ops hls/op      pages    ops  pgs/op\n");
    for (int k = 0; k < AIO_NCLASSES; ++k) {
      aio_class *c = cb->table[k];
      if (!c) continue;
      const aio_bbstats &b = c->bb;
      // Each average is guarded against a zero divisor: 24 pages in 3 operations print 8.00, and
      // no operations print 0.00.
      fprintf(out, "%4s %6d  %6d %6.2f %6d  %6d %6.2f      %6d %6d %6.2f\n", mt_class_name(k), (int)b.rd_pages,
              (int)b.rd_ops, b.rd_ops ? (double)b.rd_pages / b.rd_ops : 0.0, (int)b.holes, (int)b.hole_ops,
              b.hole_ops ? (double)b.holes / b.hole_ops : 0.0, (int)b.wr_pages, (int)b.wr_ops,
              b.wr_ops ? (double)b.wr_pages / b.wr_ops : 0.0);
    }
  }
}

// Without a control block the start time passed is 0, and aio_report then returns without
// printing.
void aio_report_all(void) {
  aioshcb *cb = aio_control();
  aio_report(cb, stdout, AIO_REPORT_ALL, cb ? cb->start_time : 0);
}

void aio_report_section(int mask) {
  aioshcb *cb = aio_control();
  aio_report(cb, stdout, mask, cb ? cb->start_time : 0);
}

// Uses the same mask bits as the report. The first loop clears what belongs to classes, the second
// what belongs to global files; the global section has no counters to clear.
void aio_stats_reset(aioshcb *cb, int mask) {
  if (!cb) cb = aio_control();
  if (!cb) return;
  for (int k = 0; k < AIO_NCLASSES; ++k) {
    aio_class *c = cb->table[k];
    if (!c) continue;
    if (mask & AIO_REPORT_QUEUES) {
      aio_ioq *q = c->misc;
      // The high-water mark restarts at the present length, not at 0, because queued operations
      // stay queued: with len 3 and maxlen 9 it becomes 3.
      q->maxlen = q->len, q->total = 0;
      memset(q->per_code, 0, sizeof q->per_code);
      for (aio_iovp *v = c->vps; v; v = v->next)
        if (v->own) {
          v->own->maxlen = v->own->len, v->own->total = 0;
          memset(v->own->per_code, 0, sizeof v->own->per_code);
        }
    }
    if (mask & AIO_REPORT_VPS)
      for (aio_iovp *v = c->vps; v; v = v->next) {
        // The page counts are cleared too, although the VP section of the report does not print
        // them.
        v->ops = v->wakeups = v->errors = v->pages_read = v->pages_written = 0;
        memset(v->per_code, 0, sizeof v->per_code);
      }
    if (mask & AIO_REPORT_BIGBUF) memset(&c->bb, 0, sizeof c->bb);
  }
  gfile_table *files = cb->files;
  for (int gfd = GFILE_RESERVED; files && gfd < files->nslots; ++gfd) {
    gfile *f = gfile_lookup(files, gfd, 0);
    if (!f) continue;
    if ((mask & AIO_REPORT_FILES) && f->stats) memset(f->stats, 0, sizeof *f->stats);
    if ((mask & AIO_REPORT_QUEUES) && f->ioq) {
      // A queue shared by several files is reset once for each of them, which gives the same
      // result as a single reset.
      f->ioq->maxlen = f->ioq->len, f->ioq->total = 0;
      memset(f->ioq->per_code, 0, sizeof f->ioq->per_code);
    }
  }
}

// 63 already sets every bit that aio_stats_reset tests, so `extra` cannot narrow the reset.
void aio_stats_reset_all(aioshcb *cb, int extra) { aio_stats_reset(cb, 63 | extra); }
