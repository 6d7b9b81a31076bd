// Kernel AIO over a started runtime: files opened with a '*' are served by the kernel-AIO
// thread of the calling CPU VP, which takes its lists by turns and merges one-page reads
// and writes through big buffers.
#include <gtest/gtest.h>
#include <windows.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "belib/aio_api.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/aioreport.h"
#include "belib/gfile.h"
#include "belib/kaio.h"
#include "oslib/nt_filio.h"
#include "tests/belib/aio/aio_fixture.h"

namespace {

const int kPage = kAioTestPage;

// The base fixture starts the runtime, and this one puts kernel AIO on top of it for each case.
// The cases send requests from the test's own thread and then read the counters of the queue that
// served them, so each check must come after a send that waited.
class KaioTest : public AioRuntimeTest {
 protected:
  void SetUp() override {
    AioRuntimeTest::SetUp();
    ASSERT_EQ(0, kaio_init(aio_control()));
  }
  // Null until a first request has needed a kernel-AIO thread, because the VP records are made on
  // demand. It looks only at the head of the list, which is enough while a single VP has sent such
  // requests.
  aio_ioq *KioQueue() { return kaio_control()->vps ? kaio_control()->vps->queue : nullptr; }
  std::string dir_;
};

// Each page is filled with its own letter, so the bytes read back tell which page they came from:
// Pages(2, 'a') is a page of a's and then a page of b's.
std::string Pages(int n, char first) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(kPage, (char)(first + i));
  return s;
}

TEST_F(KaioTest, StarredFilesUseKernelAioUnlessKaiooffIsSet) {
  std::string path = Write("raw", Pages(2, 'a'));
  // The variable counts at the moment of the open. The file opened while it is set stays off
  // kernel AIO after the next _putenv has removed it.
  _putenv("KAIOOFF=1");
  int off = aio_file_open(("*" + path).c_str(), NT_O_RDWR, 0, 1, nullptr);
  _putenv("KAIOOFF=");
  int on = aio_file_open(("*" + path).c_str(), NT_O_RDWR, 0, 1, nullptr);
  int plain = aio_file_open(path.c_str(), NT_O_RDWR, 0, 1, nullptr);
  ASSERT_TRUE(off >= 3 && on >= 3 && plain >= 3);
  gfile *f_off = gfile_lookup(nullptr, off, 0), *f_on = gfile_lookup(nullptr, on, 0), *f_plain = gfile_lookup(nullptr, plain, 0);
  EXPECT_EQ(0, f_off->kaio);
  EXPECT_EQ(-1, f_off->fdtab[0].handle2);
  EXPECT_EQ(1, f_on->kaio);
  EXPECT_EQ("**" + path, f_on->path) << "opened overlapped, with a plain second handle";
  EXPECT_NE(-1, f_on->fdtab[0].handle2);
  EXPECT_EQ(0, f_plain->kaio);
  char buf[kPage];
  // Only the kernel-AIO file's read goes to the kernel-AIO thread.
  aio_req *r = aio_request_new(1);
  // The operands are the file, the buffer, the length and the byte offset, which land in p[0] to
  // p[3] of the operation. Offset kPage is the second page, hence the b's expected below.
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, off, (intptr_t)buf, kPage, kPage, 0, 0, 0));
  EXPECT_EQ(0, kaio_request_applies(r));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(nullptr, kaio_control()->vps) << "no kernel-AIO thread was needed";
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, on, (intptr_t)buf, kPage, kPage, 0, 0, 0));
  EXPECT_EQ(1, kaio_request_applies(r));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(std::string(kPage, 'b'), std::string(buf, kPage));
  ASSERT_TRUE(KioQueue());
  // The read of the other file went through the same request object but never reached this queue,
  // so the count is one and not two.
  EXPECT_EQ(1u, KioQueue()->completions);
  EXPECT_EQ(1, kaio_control()->vps->vp_id) << "the thread of the calling CPU VP";
  aio_request_free(r);
  for (int gfd : {off, on, plain}) EXPECT_EQ(0, aio_file_close(gfd));
}

TEST_F(KaioTest, ListsTakeTurnsFourThreeAndTwo) {
  aio_ioq *q = aio_queue_new(aio_control()->table[MT_CLASS_KIO], "ioq %s %d", "kio", 9);
  aioop ops[3] = {};
  // One operation in each list is enough for twelve choices, because choosing a list does not take
  // anything from it.
  for (int l = 0; l < 3; ++l) aioq_append(q, l, &ops[l]);
  std::string turns;
  for (int i = 0; i < 12; ++i) turns += (char)('0' + kaio_choose_list(q));
  // List 0 has four turns, list 1 three and list 2 two, which makes nine; the last three choices
  // start the round again at list 0.
  EXPECT_EQ("000011122000", turns);
  // An empty list passes its turn on.
  aioq_pop(q, 1);
  q->turn = 1, q->turn_count = 1;
  // List 1 is in the middle of its turns but lost its only operation to the pop, so the choice
  // goes on to list 2 and does not fall back to list 0.
  EXPECT_EQ(2, kaio_choose_list(q));
  aio_queue_free(q);
}

TEST_F(KaioTest, MergePlansKeepToOnePageOperationsOfOneFileWithinABigBuffer) {
  aio_ioq *q = aio_queue_new(aio_control()->table[MT_CLASS_KIO], "ioq %s %d", "kio", 9);
  // Above the 24 operations of the longest case below, so the operation count is not what ends a
  // run.
  q->max_ops = 64;
  q->max_span = 1 << 30;  // more than a big buffer holds: the merge keeps to 16 pages
  struct Case {
    const char *what;
    int code;
    std::vector<int> pages;  // the first operation, then the candidates
    std::vector<int> merged;
    int first_len = kPage, other_gfd = 3;
  } cases[] = {
      {"writes 0 1 3: the gap ends the run", AIOOP_WRITE, {0, 1, 3}, {0, 1}},
      {"reads 0 1 3: one read over the gap", AIOOP_READ, {0, 1, 3}, {0, 1, 3}},
      {"writes 3 1 0 2 sorted into one run", AIOOP_WRITE, {3, 1, 0, 2}, {0, 1, 2, 3}},
      {"the same offset twice", AIOOP_READ, {5, 5}, {5}},
      {"a first operation longer than a page", AIOOP_READ, {0, 1}, {0}, 2 * kPage},
      {"another file", AIOOP_READ, {0, 1}, {0}, kPage, 4},
      {"reads beyond 16 pages", AIOOP_READ, {0, 8, 15, 16, 30}, {0, 8, 15}},
  };
  // The two codes treat a gap differently. A read may cover page 2 and drop it, but a write over
  // it would put bytes in the file that no operation supplied. For the reads of 0, 8, 15, 16 and
  // 30, pages 0 to 15 make exactly 16, and taking page 16 would make 17.
  for (const Case &c : cases) {
    std::vector<aioop> ops(c.pages.size());
    std::vector<aioop *> cand;
    for (size_t i = 0; i < ops.size(); ++i) {
      ops[i].code = c.code;
      // Nothing is opened here: the plan goes by the numbers in the operations, so 3 and 4 are
      // simply two different files.
      ops[i].p[0] = i == 0 ? 3 : c.other_gfd;
      ops[i].p[2] = i == 0 ? c.first_len : kPage;
      ops[i].p[3] = c.pages[i] * kPage;
      if (i) cand.push_back(&ops[i]);
    }
    aioop *run[16];
    int n = kaio_merge_plan(q, &ops[0], cand.data(), (int)cand.size(), run, kPage);
    std::vector<int> got;
    for (int i = 0; i < n; ++i) got.push_back((int)(run[i]->p[3] / kPage));
    EXPECT_EQ(c.merged, got) << c.what;
  }
  std::vector<aioop> many(24);
  std::vector<aioop *> cand;
  for (int i = 0; i < 24; ++i) {
    many[i].code = AIOOP_READ, many[i].p[0] = 3, many[i].p[2] = kPage, many[i].p[3] = i * kPage;
    if (i) cand.push_back(&many[i]);
  }
  aioop *run[16];
  // The first operation and its 23 candidates are 24 adjoining pages. The limit of 16 also keeps
  // the plan inside the caller's run array.
  EXPECT_EQ(16, kaio_merge_plan(q, &many[0], cand.data(), 23, run, kPage)) << "never past the big buffer";
  aio_queue_free(q);
}

TEST_F(KaioTest, OnePageWritesAndReadsMergeThroughBigBuffers) {
  std::string path = Write("data", Pages(4, 'a'));
  gfile_stats stats;
  int gfd = aio_file_open(("*" + path).c_str(), NT_O_RDWR, 0, 1, &stats);
  ASSERT_GE(gfd, 3);
  std::string w0(kPage, 'X'), w1(kPage, 'Y'), w3(kPage, 'Z');
  // All three operations are gathered before the one send, so the kernel-AIO thread can find them
  // together and merge them.
  aio_req *r = aio_request_new(3);
  ASSERT_EQ(0, aio_submit(r, AIOOP_WRITE, gfd, (intptr_t)w0.data(), kPage, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_WRITE, gfd, (intptr_t)w1.data(), kPage, kPage, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_WRITE, gfd, (intptr_t)w3.data(), kPage, 3 * kPage, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  aio_ioq *q = KioQueue();
  ASSERT_TRUE(q);
  EXPECT_EQ(2u, q->completions) << "one write of two pages, then the third";
  EXPECT_EQ(3u, q->blocks_written);
  // Page 2 keeps its c's, which shows that the gap between the writes was left alone.
  EXPECT_EQ(std::string(kPage, 'X') + std::string(kPage, 'Y') + std::string(kPage, 'c') + std::string(kPage, 'Z'), ReadFile(path));
  char b0[kPage], b1[kPage], b3[kPage];
  // A request that has been waited for can be filled again, and its operations start over at
  // ops[0].
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)b0, kPage, 0, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)b1, kPage, kPage, 0, 0, 0));
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)b3, kPage, 3 * kPage, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  // The count goes on from the two writes. Pages 0, 1 and 3 come in with one read of pages 0 to 3,
  // and page 2 is the surplus page counted below.
  EXPECT_EQ(3u, q->completions) << "one read of four pages";
  EXPECT_EQ(1u, q->merged_reads);
  EXPECT_EQ(1u, q->surplus_pages);
  EXPECT_EQ(w0, std::string(b0, kPage));
  EXPECT_EQ(w1, std::string(b1, kPage));
  EXPECT_EQ(w3, std::string(b3, kPage));
  // Each operation reports its own page, not the four pages of the merged read.
  EXPECT_EQ(kPage, r->ops[2].retcode);
  // The file's statistics count the transfers made, one read and two writes, and not the three
  // operations submitted for each.
  EXPECT_EQ(1u, stats.reads);
  EXPECT_EQ(2u, stats.writes);
  kaio_bbpool *pool = kaio_control()->bbpool;
  EXPECT_EQ(KAIO_BB_INITIAL, pool->nfree) << "the big buffers went back";
  // The two-page write and the four-page read took one buffer each; the lone write of page 3 had
  // nothing to merge with and took none.
  EXPECT_EQ(2, pool->gets);
  std::string path_out = dir_ + "\\report";
  FILE *out = fopen(path_out.c_str(), "w");
  aio_report(nullptr, out, AIO_REPORT_BIGBUF, 0);
  fclose(out);
  std::string rep = ReadFile(path_out);
  // Each group is a page count, a number of merged operations and their ratio: 4 pages in 1 read,
  // 1 surplus page, 2 pages in 1 write. The unmerged write of page 3 does not appear.
  EXPECT_NE(std::string::npos, rep.find(" kio      4       1   4.00      1       1   1.00           2      1   2.00")) << rep;
  aio_request_free(r);
  EXPECT_EQ(0, aio_file_close(gfd));
}

TEST_F(KaioTest, CopiesGoThroughABigBufferOrTheIoVpsWhenLonger) {
  std::string src = Write("src", Pages(24, 'A')), dst = Write("dst", std::string(24 * kPage, '.'));
  int s = aio_file_open(("*" + src).c_str(), NT_O_RDWR, 0, 1, nullptr), d = aio_file_open(("*" + dst).c_str(), NT_O_RDWR, 0, 1, nullptr);
  ASSERT_TRUE(s >= 3 && d >= 3);
  aio_req *r = aio_request_new(1);
  // For a copy the second operand is the target file. Two pages from offset kPage of the source go
  // to the start of the target, so it begins with the B and C pages.
  ASSERT_EQ(0, aio_submit(r, AIOOP_COPY, s, d, 2 * kPage, kPage, 0, 0, 0));
  EXPECT_EQ(1, kaio_request_applies(r));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(2 * kPage, r->ops[0].retcode);
  std::string out = ReadFile(dst);
  EXPECT_EQ(Pages(3, 'A').substr(kPage), out.substr(0, 2 * kPage));
  EXPECT_EQ(nullptr, gfile_lookup(nullptr, d, 0)->copy_owner) << "the ranges were let go";
  // Taken before the long copy, so that the check below is for exactly one more copy done by the
  // I/O VP.
  uint32_t vp_copies = aio_control()->table[MT_CLASS_AIO]->vps->per_code[AIOOP_COPY];
  ASSERT_EQ(0, aio_submit(r, AIOOP_COPY, s, d, 20 * kPage, 0, 0, 0, 0));
  EXPECT_EQ(0, kaio_request_applies(r)) << "longer than a big buffer";
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ(20 * kPage, r->ops[0].retcode);
  EXPECT_EQ(vp_copies + 1, aio_control()->table[MT_CLASS_AIO]->vps->per_code[AIOOP_COPY]);
  EXPECT_EQ(Pages(20, 'A'), ReadFile(dst).substr(0, 20 * kPage));
  aio_request_free(r);
  aio_file_close(s);
  aio_file_close(d);
}

TEST_F(KaioTest, ReadsAndWritesLongerThanTheSplitLengthGoInPieces) {
  std::string path = Write("split", Pages(5, 'a'));
  int gfd = aio_file_open(("*" + path).c_str(), NT_O_RDWR, 0, 1, nullptr);
  ASSERT_GE(gfd, 3);
  // With one page as the limit, the read of 3 * kPage - 100 bytes goes as two full pages and a
  // last piece of kPage - 100, and the request still reports the whole length as one result.
  aio_control()->split_len = kPage;
  std::string data(3 * kPage - 100, 0);
  aio_req *r = aio_request_new(1);
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ, gfd, (intptr_t)&data[0], (intptr_t)data.size(), kPage, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ((int)data.size(), r->ops[0].retcode);
  EXPECT_EQ(Pages(5, 'a').substr(kPage, data.size()), data);
  EXPECT_EQ(3u, KioQueue()->taken) << "three pieces";
  std::string w(2 * kPage, 'W');
  ASSERT_EQ(0, aio_submit(r, AIOOP_WRITE, gfd, (intptr_t)w.data(), (intptr_t)w.size(), 0, 0, 0, 0));
  ASSERT_EQ(0, aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT));
  EXPECT_EQ((int)w.size(), r->ops[0].retcode);
  EXPECT_EQ(w + Pages(5, 'a').substr(2 * kPage), ReadFile(path));
  // The two pieces of the write share one range, so letting it go once for each piece would leave
  // this count off zero.
  EXPECT_EQ(0, gfile_lookup(nullptr, gfd, 0)->writers) << "the write's range was let go once";
  aio_request_free(r);
  aio_file_close(gfd);
}

// A thread on a second CPU VP reads a kernel-AIO file, so that VP gets a kernel-AIO thread.
struct OnVp {
  int vp, gfd;
  volatile int rc;
};
void *ReadOnVp(void *arg) {
  OnVp *o = (OnVp *)arg;
  // The bind must come before the send, because the request goes to the kernel-AIO thread of the
  // VP that the caller runs on.
  mt_bind(o->vp);
  // The buffer can live on this thread's stack only because the send waits for the read to finish.
  char buf[kPage];
  aio_req *r = aio_request_new(1);
  aio_submit(r, AIOOP_READ, o->gfd, (intptr_t)buf, kPage, 0, 0, 0, 0);
  o->rc = aio_request_send(r, MT_CLASS_AIO, AIO_REQ_WAIT);
  aio_request_free(r);
  return nullptr;
}

TEST_F(KaioTest, AVpGoingOffLineEndsItsKernelAioThread) {
  std::string path = Write("off", Pages(1, 'a'));
  int gfd = aio_file_open(("*" + path).c_str(), NT_O_RDWR, 0, 1, nullptr);
  int id = 0;
  ASSERT_EQ(0, mt_vp_fork(&id, MT_CLASS_CPU, 0));
  // The result starts at 7, so a zero later proves that the reader ran and its send succeeded.
  OnVp o = {id, gfd, 7};
  tcb *t = nullptr;
  ASSERT_EQ(0, mt_fork_new(ReadOnVp, &o, MT_CLASS_CPU, 3, 32768, &t, "reader", 0));
  // The reader writes into o on this stack, so it must have ended before the result is looked at.
  ASSERT_EQ(0, mt_join(t, nullptr));
  mt_detach(t);
  EXPECT_EQ(0, o.rc);
  ASSERT_TRUE(kaio_control()->vps);
  // The test's own thread sent no kernel-AIO request, so the only record is the one the reader
  // caused on the new VP.
  EXPECT_EQ(id, kaio_control()->vps->vp_id);
  EXPECT_EQ(0, mt_offline_vp(id));
  EXPECT_EQ(nullptr, kaio_control()->vps) << "the record went with its VP";
  aio_file_close(gfd);
}

TEST(KaioRing, VpIdsOutsideTheRingTableArePostedNowhere) {
  kaio_reqblk blk = {};
  // The ids are one below the table, the first one past its end and one far beyond it.
  for (int id : {-1, (int)KAIO_RING_VPS, 1000}) {
    blk.vp_id = id;
    EXPECT_EQ(-1, kaio_ring_post(&blk)) << id;
  }
  blk.vp_id = 5;
  // Nothing takes blocks off the ring in this case, so the posts pile up until every slot is used
  // and the next one is refused.
  for (int i = 0; i < KAIO_RING_SLOTS; ++i) ASSERT_EQ(0, kaio_ring_post(&blk));
  EXPECT_EQ(-1, kaio_ring_post(&blk)) << "a full ring";
  kaio_forget();
}

}  // namespace
