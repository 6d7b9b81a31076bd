// aioreport: the AIO report (global figures, queues, I/O VPs, global files, combined
// transfers) and the resets of its statistics.
//
// State: none; reads the AIO control block.
#pragma once

#include <stdio.h>

struct aioshcb;

enum {
  AIO_REPORT_GLOBAL = 0x1, AIO_REPORT_FILES = 0x4, AIO_REPORT_QUEUES = 0x8, AIO_REPORT_VPS = 0x10,
  AIO_REPORT_BIGBUF = 0x20, AIO_REPORT_ALL = 63,
};

// The sections of `mask` on `out`; rates per second since `start_time` (the runtime clock).
// Null control block: the current one.
void aio_report(aioshcb *cb, FILE *out, int mask, int start_time);
// All sections, or one, on standard output since the AIO start.
void aio_report_all(void);
void aio_report_section(int mask);
// Clears the statistics of the mask: 0x8 queues, 0x10 VPs, 0x4 files, 0x20 combined transfers.
void aio_stats_reset(aioshcb *cb, int mask);
void aio_stats_reset_all(aioshcb *cb, int extra);
