// A scripted peer of the command channel: stands in for the communication library (through
// the channel's request hook) and for the in-server service at its other end. It parses the
// client's frames as they are sent, hands each whole frame to the script, and delivers what
// the script answers cut into receive buffers of a chosen size.
#pragma once

#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "asf/asfreq.h"
#include "kbx/admreq.h"
#include "kbx/rcmd.h"

class ScriptedPeer {
 public:
  // Called with each whole frame the client sent; answers with Reply.
  std::function<void(ScriptedPeer &, const std::string &)> on_frame;
  int send_room = 4096;       // capacity of each send buffer handed out
  int receive_piece = 4096;   // bytes per receive buffer
  bool refuse_connect = false;
  bool fail_disconnect = false;
  bool fail_init = false;
  std::vector<std::string> services;  // every service connected to, in order
  int connects = 0, disconnects = 0, closes = 0, terminates = 0, inits = 0;
  int outstanding_buffers = 0;  // receive buffers handed out and not yet released

  static ScriptedPeer *&current() {
    static ScriptedPeer *p = nullptr;
    return p;
  }
  ScriptedPeer() {
    current() = this;
    rcmd_set_request_hook(&ScriptedPeer::Hook);
  }
  ~ScriptedPeer() {
    rcmd_set_request_hook(nullptr);
    current() = nullptr;
  }

  // Queues one frame for the client.
  void Reply(const void *data, size_t n) {
    out_.push_back((char)(n >> 8));
    out_.push_back((char)n);
    out_.append(static_cast<const char *>(data), n);
  }
  void Reply(const AdminRequestBlock &b) { Reply(&b, sizeof b); }
  // Raw bytes for the client (no length added).
  void ReplyRaw(const std::string &bytes) { out_ += bytes; }
  // Called at each connect: a fresh conversation.
  std::function<void(ScriptedPeer &)> on_connect;
  // Called when the client ends a connection (disconnect or close).
  std::function<void(ScriptedPeer &)> on_end;

 private:
  std::string in_, out_;
  std::deque<rscbufctl *> given_;
  char assoc_token_ = 0;

  static int Hook(asf_cb *cb, asf_req *req) { return current()->Handle(cb, req); }

  int Fail(asf_cb *cb, int code) {
    cb->asfcode = code;
    return -1;
  }

  void Parse() {
    for (;;) {
      if (in_.size() < 2) return;
      size_t n = ((unsigned char)in_[0] << 8) | (unsigned char)in_[1];
      if (in_.size() < n + 2) return;
      std::string frame = in_.substr(2, n);
      in_.erase(0, n + 2);
      if (on_frame) on_frame(*this, frame);
    }
  }

  static rscbufctl *NewBuffer(int room) {
    rscbufctl *b = new rscbufctl();
    b->buff = new char[room > 0 ? room : 1];
    b->lbuff = room;
    b->p_offset = 0;
    rscbufctl_reset(b);
    return b;
  }
  static void FreeBuffer(rscbufctl *b) {
    delete[] b->buff;
    delete b;
  }

  int Handle(asf_cb *cb, asf_req *req) {
    cb->asfcode = 0;
    switch (req->code) {
      case ASF_INIT:
        ++inits;
        return fail_init ? Fail(cb, -25557) : 0;
      case ASF_CONNECT:
        ++connects;
        services.push_back(req->connect.service && req->connect.service->name ? req->connect.service->name : "");
        if (refuse_connect) return Fail(cb, -908);
        in_.clear();
        out_.clear();
        if (on_connect) on_connect(*this);
        req->connect.assoc = reinterpret_cast<asf_assoc *>(&assoc_token_);
        return 0;
      case ASF_GETBUF:
        req->buf.buffer = NewBuffer(send_room);
        return 0;
      case ASF_SEND: {
        rscbufctl *b = req->xfer.buffer;
        in_.append(b->p, (size_t)b->size);
        FreeBuffer(b);
        Parse();
        return 0;
      }
      case ASF_RECEIVE: {
        if (out_.empty()) return Fail(cb, -25580);
        int k = (int)out_.size() < receive_piece ? (int)out_.size() : receive_piece;
        rscbufctl *b = NewBuffer(k);
        memcpy(b->p, out_.data(), (size_t)k);
        b->size = k;
        out_.erase(0, (size_t)k);
        ++outstanding_buffers;
        req->xfer.buffer = b;
        return 0;
      }
      case ASF_RELBUF:
        --outstanding_buffers;
        FreeBuffer(req->buf.buffer);
        return 0;
      case ASF_DISCONNECT:
        ++disconnects;
        if (on_end) on_end(*this);
        return fail_disconnect ? Fail(cb, -25598) : 0;
      case ASF_CLOSE:
        ++closes;
        if (on_end) on_end(*this);
        return 0;
      case ASF_TERMINATE:
        ++terminates;
        return 0;
      default:
        return Fail(cb, -25551);
    }
  }
};

// The argument vector of an ArgumentBlock payload: values by their "ARG<i>" names; a missing
// value reads as "(null)".
inline std::vector<std::string> ReadArgumentBlock(const std::string &block) {
  std::vector<std::string> args;
  if (block.size() < 4) return args;
  int count = ((unsigned char)block[2] << 8) | (unsigned char)block[3];
  args.assign((size_t)count, "(null)");
  size_t at = 4;
  while (at < block.size()) {
    std::string name = block.c_str() + at;
    at += name.size() + 1;
    if (at > block.size()) break;
    std::string value = block.c_str() + at;
    at += value.size() + 1;
    int i = atoi(name.c_str() + 3);
    if (name.compare(0, 3, "ARG") == 0 && i >= 0 && i < count) args[(size_t)i] = value;
  }
  return args;
}
