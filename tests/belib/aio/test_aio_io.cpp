// AIO over a started runtime with its I/O VPs: sending and waiting, the file and stream
// calls, neighbouring reads served together, COPY range locks and the report.
#include <gtest/gtest.h>
#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "belib/aio_api.h"
#include "belib/aioaccess.h"
#include "belib/aioexec.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/aioreport.h"
#include "belib/gfile.h"
#include "belib/kaio.h"
#include "oslib/nt_filio.h"
#include "tests/belib/aio/aio_fixture.h"

namespace {

// Adds to the started runtime a way to read the report as text and a shortcut to the first VP of a
// class. The shortcut needs a class that has a table entry, which the CPU class does not.
class AioIoTest : public AioRuntimeTest {
 protected:
  std::string Report(int mask) {
    std::string path = dir_ + "\\report";
    FILE *f = fopen(path.c_str(), "w");
    aio_report(nullptr, f, mask, aio_control()->start_time);
    fclose(f);
    // The report file is written in text mode and so has CRLF line ends; the CRs are dropped to
    // let the tests match on plain newlines.
    std::string text = ReadFile(path), out;
    for (char ch : text)
      if (ch != '\r') out += ch;
    return out;
  }
  aio_iovp *Vp(int cls) { return aio_control()->table[cls]->vps; }
};

// Each block of 512 bytes has its own letter, so data from a wrong offset shows up: offset 0 holds
// 'a', 4096 'i' and 12288 'y'. The letters repeat after 26 blocks, which is 13312 bytes.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i / 512) % 26);
  return s;
}

TEST_F(AioIoTest, StartMakesTheClassesWithTheirVps) {
  aioshcb *cb = aio_control();
  EXPECT_EQ(7, cb->nclasses);
  struct {
    int cls, vps;
  } want[] = {{MT_CLASS_LIO, 1}, {MT_CLASS_PIO, 1}, {MT_CLASS_AIO, 1}, {MT_CLASS_MSC, 1},
              {MT_CLASS_OPT, 0}, {MT_CLASS_ADT, 0}, {MT_CLASS_KIO, 0}};
  for (auto w : want) {
    ASSERT_TRUE(cb->table[w.cls]) << w.cls;
    EXPECT_EQ(w.vps, cb->table[w.cls]->count) << w.cls;
    for (aio_iovp *v = cb->table[w.cls]->vps; v; v = v->next) {
      EXPECT_GT(v->vp_id, 0) << "the VP thread made its VP";
      // 2048 is the page size the fixture starts AIO with.
      EXPECT_EQ(0u, (uintptr_t)v->buffer % 2048) << "the buffer is page aligned";
    }
  }
  EXPECT_EQ(nullptr, cb->table[MT_CLASS_CPU]);
  // A request to a class without a queue, or without VPs to serve it, is refused.
  aio_req *r = aio_request_new(1);
  ASSERT_EQ(0, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0));
  // The CPU class has no table entry, the ADT class has one but no VPs, and 14 and -1 name no
  // class here.
  for (int cls : {(int)MT_CLASS_CPU, (int)MT_CLASS_ADT, 14, -1}) {
    errno = 0;
    EXPECT_EQ(-1, aio_request_send(r, cls, AIO_REQ_WAIT)) << cls;
    EXPECT_EQ(EINVAL, errno) << cls;
  }
  // The refusals left the request as it was: the same one, still holding its NOP, now goes
  // through.
  EXPECT_EQ(0, aio_request_send(r, MT_CLASS_LIO, AIO_REQ_WAIT));
  aio_request_free(r);
}

TEST_F(AioIoTest, OperationsOfTheMiscQueuesCompleteWithTheirResults) {
  std::string victim = Write("victim", "x");
  aio_req *r = aio_request_new(8);
  ASSERT_EQ(0, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_OFFLINE, 0, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_OP_CREATE, 0, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, 29, 5, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_UNLINK, (intptr_t)victim.c_str(), 0, 0, 0, 0, 0, 0));
  // The same request also unlinks this file, yet the change of owner is expected to succeed.
  ASSERT_EQ(0, aio_submit(r, AIOOP_CHOWN, (intptr_t)victim.c_str(), 1, 1, 1, 0, 0, 0));
  std::string out = CaptureStdout([&] {
    errno = 0;
    // The send returns -1 if any operation failed, but the others are still carried out; their own
    // results are read one by one below.
    EXPECT_EQ(-1, aio_request_send(r, MT_CLASS_MSC, AIO_REQ_WAIT));
  });
  EXPECT_EQ(EINVAL, errno) << "the first failure";
  EXPECT_NE(std::string::npos, out.find("vp 10.0: AIOOP_OFFLINE isn't working yet.\n")) << out;
  // The two failed operations are read last, because reading the last failure resets the request
  // and its results could not be asked for after that.
  struct {
    int index, retcode, error;
  } want[] = {{0, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {1, -1, EINVAL}, {2, -1, EINVAL}};
  for (auto w : want) {
    // Preset to a value no operation gives, so a zero shows that the error was really stored.
    int err = -7;
    EXPECT_EQ(w.retcode, aio_op_result(r, w.index, &err)) << w.index;
    EXPECT_EQ(w.error, err) << w.index;
  }
  EXPECT_EQ(AIO_REQ_FILLING, r->state) << "reading the last failure reset the request";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(victim.c_str())) << "unlinked";
  // OFFLINE and OP_CREATE are the two errors. The count is read here because the second unlink
  // below fails on this class as well.
  EXPECT_EQ(2u, Vp(MT_CLASS_MSC)->errors);
  aio_request_free(r);
  // Path calls without waiting copy the path and return at once; the request frees itself.
  std::string later = Write("later", "y");
  EXPECT_EQ(0, aio_unlink(later.c_str(), MT_CLASS_MSC, 0));
  // The call did not wait, so the only sign that the unlink is done is that the file disappears.
  EXPECT_TRUE(Await([&] { return GetFileAttributesA(later.c_str()) == INVALID_FILE_ATTRIBUTES; }));
  errno = 0;
  // With the wait flag the caller gets the operation's own error, here because the file is already
  // gone.
  EXPECT_EQ(-1, aio_unlink(later.c_str(), MT_CLASS_MSC, AIO_REQ_WAIT));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, aio_chmod(nullptr, 0600, MT_CLASS_MSC, AIO_REQ_WAIT));
  EXPECT_EQ(2, aio_vp_ops(AIOOP_NOP, MT_CLASS_LIO, 2));
}

TEST_F(AioIoTest, FileCallsOpenSeekReadWriteAndStat) {
  std::string path = Write("data", "0123456789");
  gfile_stats stats;
  int gfd = aio_file_open(path.c_str(), NT_O_RDWR, 0, 1, &stats);
  ASSERT_GE(gfd, 3);
  char buf[16] = {};
  EXPECT_EQ(4, aio_file_read(gfd, buf, 4));
  // No offset is passed: each read goes on where the one before ended, so these four and three
  // bytes join up in the buffer.
  EXPECT_EQ(3, aio_file_read(gfd, buf + 4, 3));
  EXPECT_STREQ("0123456", buf);
  EXPECT_EQ(2, aio_file_seek(gfd, 2, 0));
  // Whence 1 counts from the current position, so 2 and 3 give 5; the call returns the new
  // position.
  EXPECT_EQ(5, aio_file_seek(gfd, 3, 1));
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(5, aio_file_read(gfd, buf, 9)) << "a short read at the end";
  EXPECT_STREQ("56789", buf);
  // A write names its offset. These two bytes replace the last two of the ten, so the size stays
  // at 10.
  EXPECT_EQ(2, aio_file_write(gfd, "AB", 2, 8));
  aio_file_info info = {};
  EXPECT_EQ(0, aio_file_stat(gfd, &info));
  EXPECT_EQ(10u, info.size);
  // The two reads at the start and the short one make three; seeking and asking for the status are
  // not counted.
  EXPECT_EQ(3u, stats.reads);
  EXPECT_EQ(1u, stats.writes);
  EXPECT_EQ(2u, stats.write_bytes);
  EXPECT_EQ(0.0, stats.read_time) << "timed only with the timing option";
  ASSERT_EQ(0, mt_set_options(MT_OPT_AIO_STATS));
  EXPECT_EQ(2, aio_file_write(gfd, "AB", 2, 8));
  // The option cannot be cleared through mt_set_options; the next tests start without it.
  mt_process_options &= ~(unsigned)MT_OPT_AIO_STATS;
  // The option is held both for the process and in the control block, so both copies are cleared.
  cb()->options &= ~(unsigned)MT_OPT_AIO_STATS;
  EXPECT_GT(stats.write_time, 0.0);
  // Seeking from the end (whence 2) is not offered, and 20 back from the end of a ten-byte file
  // would land before its start. Descriptor 1 is reserved and 999 is not open.
  struct {
    int gfd;
    long offset;
    int whence, err;
  } bad[] = {{gfd, 0, 2, EINVAL}, {gfd, -20, 1, EINVAL}, {1, 0, 0, EBADF}, {999, 0, 0, EBADF}};
  for (auto b : bad) {
    errno = 0;
    EXPECT_EQ(-1, aio_file_seek(b.gfd, b.offset, b.whence));
    EXPECT_EQ(b.err, errno);
  }
  errno = 0;
  EXPECT_EQ(-1, aio_file_stat_adt(gfd, &info)) << "no adt VP was asked for";
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, aio_file_close(gfd));
  EXPECT_EQ("01234567AB", ReadFile(path));
  errno = 0;
  EXPECT_EQ(-1, aio_file_read(gfd, buf, 1));
  EXPECT_EQ(EBADF, errno);
  errno = 0;
  EXPECT_EQ(-1, aio_file_open((path + ".none").c_str(), 0, 0, 1, nullptr));
  EXPECT_EQ(ENOENT, errno) << "the open's errno comes back from the VP";
}

TEST_F(AioIoTest, StreamsReadWholeItemsAndPrintWithCrlf) {
  std::string path = dir_ + "\\stream";
  // Without a buffer printf formats through a 512-byte area, cut at its size.
  aio_stream *s = aio_stream_open(path.c_str(), "w", 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(nullptr, s->buffer);
  // The seven characters hold two newlines, and each gains a CR, which makes 9. The result counts
  // the bytes written, not those formatted.
  EXPECT_EQ(9, aio_stream_printf(s, "a\nb %d\n", 42));
  std::string big(600, 'z');
  // One of the 512 bytes is kept for the closing zero, so 511 characters get through.
  EXPECT_EQ(511, aio_stream_printf(s, "%s", big.c_str()));
  EXPECT_EQ(0, aio_stream_close(s));
  EXPECT_EQ("a\r\nb 42\r\n" + std::string(511, 'z'), ReadFile(path));
  // With a buffer the stream formats into it; write and read count whole items.
  s = aio_stream_open(path.c_str(), "wb", 16);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->buffer && s->pool);
  // The same rule applies with the stream's own buffer: 16 bytes hold 15 characters and the zero.
  EXPECT_EQ(15, aio_stream_printf(s, "%s", "0123456789abcdefgh")) << "cut at the buffer";
  std::string data = Pattern(250);
  EXPECT_EQ(2, aio_stream_write(data.data(), 100, 2, s));
  EXPECT_EQ(0, aio_stream_close(s));
  // 15 bytes from printf and two items of 100.
  EXPECT_EQ(215u, ReadFile(path).size());
  Write("items", data);
  s = aio_stream_open((dir_ + "\\items").c_str(), "rb", 0);
  ASSERT_TRUE(s);
  char buf[1000];
  EXPECT_EQ(2, aio_stream_read_aio(buf, 100, 10, s)) << "250 bytes hold two whole items";
  EXPECT_EQ(-1, aio_stream_eof(s));
  // The 50 bytes of the unfinished third item are in the buffer too, although the count leaves
  // them out.
  EXPECT_EQ(0, memcmp(buf, data.data(), 250));
  aio_stream_clearerr(s);
  EXPECT_EQ(0, aio_stream_eof(s));
  EXPECT_EQ(50, aio_stream_seek(s, 50, 0));
  // From position 50 a single item of 200 bytes ends exactly at the end of the file, so it counts
  // as whole.
  EXPECT_EQ(1, aio_stream_read(MT_CLASS_AIO, buf, 200, 1, s));
  EXPECT_EQ(0, memcmp(buf, data.data() + 50, 200));
  // Sizes whose product does not fit are refused before anything is read.
  EXPECT_EQ(0, aio_stream_read_aio(buf, 0x10000, 0x10000, s));
  // 0x10000 times 0x10000 is 2 to the power of 32 and would wrap to 0 in 32 bits. A count of 0
  // alone could also mean the end of the file, so the error mark is what shows the refusal.
  EXPECT_EQ(-1, aio_stream_error(s));
  aio_stream_clearerr(s);
  EXPECT_EQ(0, aio_stream_read_adt(buf, 1, 1, s)) << "no adt VP";
  EXPECT_EQ(-1, aio_stream_error(s));
  EXPECT_EQ(0, aio_stream_close(s));
  EXPECT_EQ(nullptr, aio_stream_open((dir_ + "\\none").c_str(), "r", 0));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(AioIoTest, ACheckedOpenIsRefusedBeforeAnyRequestIsSent) {
  // Owner 10 may write in this directory, but identity 12 with group 40 matches neither owner nor
  // group and gets only read and search.
  FakeFiles() = {{"C:\\ro", {0x4000 | 0755, 10, 20}}};
  aio_set_status_reader(FakeStatus);
  aio_identity other = {12, 40, 0, 0, nullptr};
  // The open would be an operation of the AIO class, so an unchanged count proves the check came
  // first.
  uint32_t before = Vp(MT_CLASS_AIO)->ops;
  errno = 0;
  EXPECT_EQ(-1, aio_file_open_checked("C:\\ro\\new", NT_O_WRONLY | NT_O_CREAT, 0666, 1, &other));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(nullptr, aio_stream_open_checked("C:\\ro\\new", "w", 0, &other));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(before, Vp(MT_CLASS_AIO)->ops) << "nothing reached the VP";
  aio_set_status_reader(nullptr);
}

TEST_F(AioIoTest, NeighbouringReadsOfAFileAreServedByOneTransfer) {
  std::string data = Pattern(16384);
  std::string path = Write("big", data);
  int gfd = aio_file_open(path.c_str(), 0, 0, 1, nullptr);
  ASSERT_GE(gfd, 3);
  // Resets the counters after the open, so the figures below come from the reads alone.
  aio_stats_reset_all(nullptr, 0);
  char a[4096], b[4096];
  aio_req *r = aio_request_new(2);
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)a, 4096, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)b, 4096, 4096, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(0, memcmp(a, data.data(), 4096));
  EXPECT_EQ(0, memcmp(b, data.data() + 4096, 4096));
  // Each operation keeps its own result, although one transfer served both.
  EXPECT_EQ(4096, r->ops[1].retcode);
  // With a gap of one page the reads still go together; the page is read and thrown away.
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)a, 2048, 8192, 0, 0, 0));
  // The first read ends at 10240 and this one starts at 12288, which leaves exactly one page of
  // 2048 bytes between them.
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)b, 2048, 12288, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(0, memcmp(b, data.data() + 12288, 2048));
  aio_request_free(r);
  std::string vps = Report(AIO_REPORT_VPS), bb = Report(AIO_REPORT_BIGBUF);
  EXPECT_NE(std::string::npos, vps.find("\n  aio  0 ")) << vps;
  EXPECT_NE(std::string::npos, vps.find("       4        4        0        0 ")) << "four reads in two transfers" << vps;
  // The first transfer is 8192 bytes, or 4 pages; the second is one page, the gap and one page, or
  // 3. That gives 7 pages in 2 transfers, 3.50 on average, with one gap page in one transfer.
  EXPECT_NE(std::string::npos, bb.find("\n aio      7       2   3.50      1       1   1.00           0      0   0.00\n")) << bb;
  std::string all = Report(AIO_REPORT_ALL);
  EXPECT_NE(std::string::npos, all.find("\nAIO global info:\n   7 aio classes\n   1 open files\n  64 max global files\n")) << all;
  EXPECT_NE(std::string::npos, all.find("\n  gfd   3      0      2        4        4        0        0\n")) << all;
  char row[64];
  snprintf(row, sizeof row, "\n  3 %-16s ", path.c_str());
  EXPECT_NE(std::string::npos, all.find(row)) << all;
  aio_stats_reset(nullptr, AIO_REPORT_BIGBUF);
  // Only the part named by the mask has to be zero after the reset.
  EXPECT_NE(std::string::npos, Report(AIO_REPORT_BIGBUF).find("\n aio      0       0   0.00")) << "reset";
  EXPECT_EQ(0, aio_file_close(gfd));
}

// A WRITE overlapping a COPY's range waits in its submit until the COPY is done.
struct Writer {
  int gfd;
  volatile int stage;
};
// Writes two bytes at offset 10, inside the range being copied. The submit, not the send, is where
// it is held up, so stage stays at 1 until the copy is done.
void *WriteOverCopy(void *arg) {
  Writer *w = (Writer *)arg;
  aio_req *r = aio_request_new(1);
  w->stage = 1;
  aio_submit(r, AIOOP_WRITE, w->gfd, (intptr_t) "WW", 2, 10, 0, 0, 0);
  w->stage = 2;
  aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT);
  aio_request_free(r);
  w->stage = 3;
  return nullptr;
}

TEST_F(AioIoTest, AWriteThatOverlapsACopyWaitsForIt) {
  std::string src = Write("src", Pattern(3000)), dst = Write("dst", std::string(3000, '.'));
  int s = aio_file_open(src.c_str(), 0, 0, 1, nullptr), d = aio_file_open(dst.c_str(), NT_O_RDWR, 0, 1, nullptr);
  ASSERT_TRUE(s >= 3 && d >= 3);
  aio_req *copy = aio_request_new(1);
  // The ranges are locked as soon as the copy is submitted. Sending it only later leaves time to
  // see the writer wait.
  ASSERT_EQ(0, aio_submit(copy, AIOOP_COPY, s, d, 2500, 0, 0, 0, 0));
  EXPECT_TRUE(copy->flags & AIO_REQ_RANGES);
  Writer w = {d, 0};
  tcb *t = nullptr;
  ASSERT_EQ(0, mt_fork_new(WriteOverCopy, &w, MT_CLASS_CPU, 3, 32768, &t, "writer", 0));
  EXPECT_TRUE(Await([&] { return w.stage == 1; }));
  // Gives the writer several chances to run, so a submit that did not wait would have moved the
  // stage on by now.
  for (int i = 0; i < 5; ++i) mt_sleep(0);
  EXPECT_EQ(1, w.stage) << "the write waits for the copy";
  ASSERT_EQ(0, aio_request_send(copy, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(2500, copy->ops[0].retcode);
  EXPECT_TRUE(Await([&] { return w.stage == 3; }));
  // The writer uses w on this function's stack, so it has to be finished before the test returns.
  ASSERT_EQ(0, mt_join(t, nullptr));
  mt_detach(t);
  std::string out = ReadFile(dst), pattern = Pattern(3000);
  // Ten copied bytes, the two written ones, 2488 more copied up to offset 2500, and 500 old dots.
  // The WW survives only if the write came after the copy.
  EXPECT_EQ(pattern.substr(0, 10) + "WW" + pattern.substr(12, 2488) + std::string(500, '.'), out);
  // A request given back unsent lets its ranges go.
  ASSERT_EQ(0, aio_submit(copy, AIOOP_COPY, s, d, 100, 0, 0, 0, 0));
  aio_request_free(copy);
  EXPECT_EQ(nullptr, gfile_lookup(nullptr, d, 0)->copy_owner);
  aio_file_close(s);
  aio_file_close(d);
}

// Completion routines run instead of a wait and get the first error.
struct Done {
  volatile int calls, result, error;
};
// Nobody waits for such a request, so the routine frees it itself. The call count goes up last:
// once the test sees it, result and error are already stored.
void Record(aio_req *req, int result, int error, void *arg) {
  Done *d = (Done *)arg;
  d->result = result, d->error = error;
  aio_request_free(req);
  d->calls += 1;
}

TEST_F(AioIoTest, ACompletionRoutineGetsTheResultAndCannotBeWaitedFor) {
  // The sevens are neither of the expected values, so both fields must have been written by the
  // routine.
  Done done = {0, 7, 7};
  aio_req *r = aio_request_new(2);
  aio_request_set_callback(r, Record);
  ASSERT_EQ(0, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(-1, aio_request_send(r, MT_CLASS_PIO, AIO_REQ_WAIT)) << "a routine and a wait";
  // The refused send left the request open with its NOP still in it, so another operation can be
  // added.
  ASSERT_EQ(0, aio_submit(r, AIOOP_OFFLINE, 0, 0, 0, 0, 0, 0, 0));
  CaptureStdout([&] {
    // From here the request belongs to the routine, which may already have freed it when this call
    // returns.
    ASSERT_EQ(0, aio_request_send_arg(r, MT_CLASS_PIO, 0, &done));
    EXPECT_TRUE(Await([&] { return done.calls == 1; }));
  });
  EXPECT_EQ(-1, done.result);
  EXPECT_EQ(EINVAL, done.error);
}

TEST_F(AioIoTest, TheQueueCheckFindsBrokenLinksAndAWrongLength) {
  aio_ioq *q = aio_queue_new(aio_control()->table[MT_CLASS_LIO], "ioq %s %d", "lio", 7);
  aioop ops[3] = {};
  // The offsets fall, 100, 99, 98, so every insertion has to go in front of the earlier ones and
  // ops[2] ends up first.
  for (int i = 0; i < 3; ++i) ops[i].p[3] = 100 - i;
  for (aioop &op : ops) aioq_insert_sorted(q, 1, &op, 1);
  EXPECT_EQ(&ops[2], q->head[1]) << "kept in offset order";
  // The length is set by hand to agree with the three operations linked in.
  q->len = 3;
  EXPECT_EQ("", CaptureStdout([&] { EXPECT_EQ(0, aio_queue_check(q)); }));
  q->len = 2;
  // This operation is last in list 1. Losing its back link and then joining list 0 as well makes
  // it reachable twice, so the check counts 1 and 3, four operations against a stated length of 2.
  ops[0].prev = nullptr;
  aioq_append(q, 0, &ops[0]);
  q->tail[0] = nullptr;
  std::string out = CaptureStdout([&] { EXPECT_EQ(-1, aio_queue_check(q)); });
  // ops[0] now heads the priority list without being its tail, and list 1 still reaches it.
  EXPECT_EQ("Priority Tail pointer is invalid\nprev pointer is invalid\n"
            "Warning: lio Q 7 ioq_len 2 does not match queued ops 4\n", out);
  aio_queue_free(q);
}

}  // namespace
