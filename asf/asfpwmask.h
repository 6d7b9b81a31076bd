// asfpwmask: where the password lies in a connection request or reply, so that no dump or
// trace ever writes it. A message is recognised with or without its 6-byte packet header, and
// a text request also behind the 10 characters of its encoded header: the text form
// "kelvane USER -pPASSWORD ..." (the characters after "-p") and the binary form (00 64, the 'e'
// part, then the login block's password field; a login block cut short marks everything
// after its tag). No state.
#pragma once

#include <stddef.h>

// Sets mask[i] to 1 for every byte of bytes[0..n) that belongs to a password and leaves the
// other entries as they are; the number of bytes marked.
size_t asf_password_mask(const unsigned char *bytes, size_t n, unsigned char *mask);
