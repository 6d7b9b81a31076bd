// Associations, layer-state areas and buffer places: the magics that make an address an
// association, the layer area's parts and its reuse rule, and the four places that hold at
// most one buffer each. Every case gives back every allocator block it took.
#include <gtest/gtest.h>

#include <string.h>

#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "common/asf_live.h"

namespace {

class AsfObj : public AsfLiveCheck {
 protected:
  asf_cb cb_ = {};
};

TEST_F(AsfObj, NewAssociationCarriesItsMagicsTypeAndStatusArea) {
  asf_status_area status = {};
  cb_.asfcode = 99;
  cb_.oserr = 98;
  asf_assoc *a = asf_assoc_new(&cb_, ASF_ASSOC_CLIENT, &status);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0, cb_.asfcode);
  EXPECT_EQ(0, cb_.oserr);
  EXPECT_EQ(0x41534652u, a->magic);
  EXPECT_EQ(0x52415346u, a->magic2);
  EXPECT_EQ(reinterpret_cast<char *>(a) + 120, reinterpret_cast<char *>(a->body));
  EXPECT_EQ(1764, a->body_size);
  EXPECT_EQ(nullptr, a->layers);
  EXPECT_NE(nullptr, a->mutex);
  EXPECT_EQ(1, asf_assoc_valid(a));
  EXPECT_EQ(2056, asf_assoc_maxmsg(a));
  asf_status_area *got = nullptr;
  EXPECT_EQ(ASF_ASSOC_CLIENT, asf_assoc_type(a, &got));
  EXPECT_EQ(&status, got);
  EXPECT_EQ(0, asf_assoc_free(a));
}

TEST_F(AsfObj, AddressesThatAreNoAssociation) {
  uint32_t not_one[ASF_ASSOC_SIZE / 4] = {0x12345678u};
  void *const cases[] = {nullptr, reinterpret_cast<void *>(~static_cast<uintptr_t>(0)), not_one};
  for (void *p : cases) {
    asf_assoc *a = static_cast<asf_assoc *>(p);
    EXPECT_EQ(0, asf_assoc_valid(a)) << p;
    EXPECT_EQ(-1, asf_assoc_free(a)) << p;
    EXPECT_EQ(-1, asf_assoc_type(a, nullptr)) << p;
    EXPECT_EQ(-1, asf_assoc_maxmsg(a)) << p;
  }
  cb_.ascid = not_one;
  EXPECT_EQ(-1, asf_layers_setup(&cb_, 0, "sqli", "sqli"));
  EXPECT_EQ(-25546, cb_.asfcode);
}

TEST_F(AsfObj, LayerAreaPartsAndReuse) {
  asf_assoc *a = asf_assoc_new(&cb_, ASF_ASSOC_CLIENT, nullptr);
  ASSERT_NE(nullptr, a);
  cb_.ascid = a;
  ASSERT_EQ(0, asf_layers_setup(&cb_, 0, "sqli", "sqlisl"));
  char *area = static_cast<char *>(a->layers);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(16, a->layer_mark);
  EXPECT_EQ(6, a->word6);
  EXPECT_EQ(area, a->pf.address);
  EXPECT_EQ(108, a->pf.size);
  EXPECT_EQ(area + 108, a->sl.address);
  EXPECT_EQ(316, a->sl.size);
  EXPECT_EQ(area + 424, a->nc.address);
  EXPECT_EQ(312, a->nc.size);
  EXPECT_EQ(0, memcmp(a->pf_name, "sqli\0\0\0\0", 8));
  EXPECT_EQ(0, memcmp(a->sl_name, "sqlisl\0\0", 8));

  // Without reuse an existing area is an error; with reuse the same names keep it.
  EXPECT_EQ(-1, asf_layers_setup(&cb_, 0, "sqli", "sqlisl"));
  EXPECT_EQ(-1, cb_.asfcode);
  cb_.asfcode = 0;
  EXPECT_EQ(0, asf_layers_setup(&cb_, 1, "sqli", "sqlisl"));
  EXPECT_EQ(area, a->layers);
  // Other names make the area anew; names are kept and compared on their first eight bytes.
  EXPECT_EQ(0, asf_layers_setup(&cb_, 1, "other", "sqlisl--longer"));
  EXPECT_EQ(0, memcmp(a->pf_name, "other\0\0\0", 8));
  EXPECT_EQ(0, memcmp(a->sl_name, "sqlisl--", 8));
  EXPECT_EQ(16, a->layer_mark);
  area = static_cast<char *>(a->layers);
  EXPECT_EQ(0, asf_layers_setup(&cb_, 1, "other", "sqlisl--other"));
  EXPECT_EQ(area, a->layers);

  rscbufctl b = {};
  ASSERT_EQ(0, asf_buf_put(a, ASF_BUF_RECEIVE, &b));
  asf_layers_free(a);
  EXPECT_EQ(nullptr, a->layers);
  EXPECT_EQ(nullptr, a->pf.address);
  EXPECT_EQ(nullptr, a->places[0]);
  EXPECT_EQ(0, a->layer_mark);
  // Freeing an association frees its layer area too.
  ASSERT_EQ(0, asf_layers_setup(&cb_, 0, "sqli", "sqlisl"));
  EXPECT_EQ(0, asf_assoc_free(a));
}

TEST_F(AsfObj, BufferPlaces) {
  asf_assoc *a = asf_assoc_new(&cb_, ASF_ASSOC_CLIENT, nullptr);
  ASSERT_NE(nullptr, a);
  char bytes[64];
  rscbufctl send = {bytes + 20, 3, -1, nullptr, bytes, 64, 6};
  rscbufctl recv = {bytes, 5, 0, nullptr, bytes, 64, 6};
  rscbufctl other = {};

  struct place_case {
    int flags;
    int index;
  };
  const place_case places[] = {{ASF_BUF_RECEIVE, 0},
                               {ASF_BUF_SEND, 1},
                               {ASF_BUF_RECEIVE | ASF_BUF_SECOND, 2},
                               {ASF_BUF_SEND | ASF_BUF_SECOND, 3}};
  for (const place_case &c : places) {
    rscbufctl *buffer = (c.flags & ASF_BUF_SEND) ? &send : &recv;
    ASSERT_EQ(0, asf_buf_put(a, c.flags, buffer)) << c.flags;
    EXPECT_EQ(buffer, a->places[c.index]) << c.flags;
    // An occupied place refuses another buffer and keeps the first.
    EXPECT_EQ(-1, asf_buf_put(a, c.flags, &other)) << c.flags;
    EXPECT_EQ(buffer, a->places[c.index]) << c.flags;
  }
  // A send buffer is reset to its whole data area when parked; a receive buffer is not.
  EXPECT_EQ(bytes + 6, send.p);
  EXPECT_EQ(58, send.size);
  EXPECT_EQ(bytes, recv.p);
  EXPECT_EQ(5, recv.size);

  rscbufctl *got = nullptr;
  EXPECT_EQ(0, asf_buf_take(a, ASF_BUF_SEND | ASF_BUF_PEEK, &got));
  EXPECT_EQ(&send, got);
  EXPECT_EQ(&send, a->places[1]);
  for (const place_case &c : places) {
    rscbufctl *expect = (c.flags & ASF_BUF_SEND) ? &send : &recv;
    EXPECT_EQ(0, asf_buf_take(a, c.flags, &got)) << c.flags;
    EXPECT_EQ(expect, got) << c.flags;
    EXPECT_EQ(-1, asf_buf_take(a, c.flags, &got)) << c.flags;
    EXPECT_EQ(nullptr, got) << c.flags;
  }
  // No place selected.
  EXPECT_EQ(-1, asf_buf_put(a, 0, &other));
  EXPECT_EQ(-1, asf_buf_put(a, ASF_BUF_SECOND, &other));
  EXPECT_EQ(-1, asf_buf_take(a, ASF_BUF_PEEK, &got));
  EXPECT_EQ(0, asf_assoc_free(a));
}

TEST_F(AsfObj, GlobalAddress) {
  EXPECT_EQ(nullptr, asf_global_get());
  asf_global g = {};
  asf_global_set(&g);
  EXPECT_EQ(&g, asf_global_get());
  asf_global_set(nullptr);
  EXPECT_EQ(nullptr, asf_global_get());
}

}  // namespace
