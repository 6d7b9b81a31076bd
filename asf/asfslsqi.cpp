// asfslsqi: SQLI packets and their header (see asfslsqi.h).
#include "asf/asfslsqi.h"

#include <stdlib.h>
#include <string.h>

#include "asf/asfpfutl.h"

namespace {

void put16(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
unsigned get16(const unsigned char *p) { return (unsigned)(p[0] << 8 | p[1]); }

void decode_fields(sqli_header *h) {
  h->length = (int32_t)get16(h->raw);
  h->type = h->raw[2];
  h->level = h->raw[3];
  h->word = (int32_t)get16(h->raw + 4);
}

// The headerless reply of a server below level 60: its first bytes were read as a header.
// Decides the type, gives back to the packet the bytes that belong to the body and makes the
// rest of the packet the whole body. false when the bytes it needs are not there.
bool take_old_reply(sqli_receiver *rx, rscbufctl *buffer, int consumed) {
  sqli_header *h = &rx->header;
  bool first_word_f = h->parsed >= 2 && get16(h->raw) == 0x000F;
  int type;
  if (rx->form == SQLI_FORM_1)
    type = first_word_f && h->parsed >= 4 && h->raw[3] == 0x0F ? SQLI_TYPE_OLD_ACCEPTED : SQLI_TYPE_OLD_REFUSED;
  else
    type = first_word_f ? SQLI_TYPE_OLD_ACCEPTED : SQLI_TYPE_OLD_REFUSED;
  int give_back = 0;
  bool rest_empty = false;
  if (type == SQLI_TYPE_OLD_ACCEPTED) {
    if (rx->form == SQLI_FORM_1) give_back = 2;
    else if (rx->form == SQLI_FORM_2) give_back = 4;
    else rest_empty = true;
  } else {
    give_back = first_word_f ? 4 : consumed;
  }
  // Bytes given back must have come from this packet, and a prefix of 4 bytes must be whole.
  if (give_back > consumed || (type == SQLI_TYPE_OLD_REFUSED && first_word_f && h->parsed < 4)) return false;
  buffer->p -= give_back;
  buffer->size += give_back;
  if (rest_empty) {
    buffer->p += buffer->size;
    buffer->size = 0;
  }
  h->type = type;
  h->length = buffer->size + SQLI_HEADER_SIZE;
  h->level = 0;
  h->word = 0;
  return true;
}

}  // namespace

int sqli_header_io(int direction, rscbufctl *buffer, sqli_header *header) {
  if (!buffer || !header) return -1;
  if (direction == 1) {
    if (buffer->p - buffer->buff < SQLI_HEADER_SIZE || header->length < 0 || header->length > 0xFFFF)
      return -1;
    buffer->p -= SQLI_HEADER_SIZE;
    buffer->size += SQLI_HEADER_SIZE;
    unsigned char *p = (unsigned char *)buffer->p;
    put16(p, (unsigned)header->length);
    p[2] = (unsigned char)header->type;
    p[3] = (unsigned char)header->level;
    put16(p + 4, (unsigned)header->word);
    memcpy(header->raw, p, SQLI_HEADER_SIZE);
    header->parsed = SQLI_HEADER_SIZE;
    return 0;
  }
  if (direction != 2 || header->parsed < 0 || header->parsed > SQLI_HEADER_SIZE) return -1;
  while (header->parsed < SQLI_HEADER_SIZE && buffer->size > 0) {
    header->raw[header->parsed++] = (unsigned char)*buffer->p++;
    --buffer->size;
  }
  if (header->parsed < SQLI_HEADER_SIZE) return -1;
  decode_fields(header);
  return 0;
}

int sqli_fill_first(sqli_sender *sender, rscbufctl *buffer, int level, int mode) {
  rscbufctl_reset(buffer);
  int written = 0;
  if (level >= SQLI_LEVEL_HEADER) {
    if (sender->length + SQLI_HEADER_SIZE > 0xFFFF) return SQLI_SL_ERR_MALFORMED;
    sqli_header h = {};
    h.length = sender->length + SQLI_HEADER_SIZE;
    h.type = SQLI_TYPE_REQUEST;
    h.level = level & 0xFF;
    if (sqli_header_io(1, buffer, &h) != 0) return SQLI_SL_ERR_MALFORMED;
    written = SQLI_HEADER_SIZE;
    if ((mode & 0x0F00) == SQLI_MODE_TEXT) {
      // A text request keeps to letters: "ke" and the header in the 6-bit code.
      if (buffer->p + SQLI_TEXT_HEADER_CHARS > buffer->buff + buffer->lbuff) return SQLI_SL_ERR_MALFORMED;
      char chars[8];
      sqli_text_encode(h.raw, chars, SQLI_HEADER_SIZE);
      buffer->p[0] = 'k';
      buffer->p[1] = 'e';
      memcpy(buffer->p + 2, chars, sizeof chars);
      written = SQLI_TEXT_HEADER_CHARS;
    }
  }
  // The buffer's data area runs from p (before the header went in front of it) to its end.
  int room = (int)(buffer->buff + buffer->lbuff - buffer->p) - written;
  int n = sender->length - sender->sent;
  if (n > room) n = room;
  if (n < 0) n = 0;
  memcpy(buffer->p + written, sender->body + sender->sent, (size_t)n);
  sender->sent += n;
  buffer->size = written + n;
  return 0;
}

int sqli_fill_next(sqli_sender *sender, rscbufctl *buffer) {
  rscbufctl_reset(buffer);
  int n = sender->length - sender->sent;
  if (n <= 0) {
    buffer->size = 0;
    return 1;
  }
  if (n > buffer->size) n = buffer->size;
  memcpy(buffer->p, sender->body + sender->sent, (size_t)n);
  sender->sent += n;
  buffer->size = n;
  return 0;
}

int sqli_receive_packet(sqli_receiver *rx, rscbufctl *buffer, int *error) {
  *error = 0;
  sqli_header *h = &rx->header;
  bool new_header = h->parsed < SQLI_HEADER_SIZE;
  if (new_header) {
    int before = buffer->size;
    int complete = sqli_header_io(2, buffer, h) == 0;
    int consumed = before - buffer->size;
    bool early_form4 = !complete && rx->form == SQLI_FORM_4 && h->parsed >= 2 && get16(h->raw) == 0x000F;
    if ((!complete && early_form4) || (complete && h->length < 16)) {
      if (!take_old_reply(rx, buffer, consumed)) {
        *error = SQLI_SL_ERR_MALFORMED;
        return -1;
      }
      h->parsed = SQLI_HEADER_SIZE;
    } else if (!complete) {
      return SQLI_RX_MORE;
    }
    if (h->length <= 0 || h->length > SQLI_PACKET_MAX) {
      *error = SQLI_SL_ERR_MALFORMED;
      return -1;
    }
    if (h->type != SQLI_TYPE_ACCEPTED && h->type != SQLI_TYPE_REFUSED && h->type != SQLI_TYPE_OLD_ACCEPTED &&
        h->type != SQLI_TYPE_OLD_REFUSED) {
      *error = SQLI_SL_ERR_MALFORMED;
      return -1;
    }
    rx->peer_level = h->level;
    rx->level = rx->own_level < h->level ? rx->own_level : h->level;
    rx->body_length = h->length - SQLI_HEADER_SIZE;
    rx->received = 0;
    rx->body = nullptr;
    if (rx->body_length > 0) {
      rx->body = (unsigned char *)malloc((size_t)rx->body_length);
      if (!rx->body) {
        *error = SQLI_ERR_NOMEM;
        return -1;
      }
    }
  }
  // Only the reply's own bytes are taken; what follows it in the same read stays for the next.
  int n = rx->body_length - rx->received;
  if (n > buffer->size) n = buffer->size;
  if (n > 0) memcpy(rx->body + rx->received, buffer->p, (size_t)n);
  rx->received += n;
  buffer->p += n;
  buffer->size -= n;
  return rx->received < rx->body_length ? SQLI_RX_MORE : SQLI_RX_DONE;
}

int sqli_reply_accepted(const sqli_receiver *rx) {
  return rx->header.type == SQLI_TYPE_ACCEPTED || rx->header.type == SQLI_TYPE_OLD_ACCEPTED;
}
