// An identity of a test program's own: the Security keys written under a private product key
// and the identity started over them for a test suite, then stopped and removed again, so that
// test programs running side by side never share one registry key.
#pragma once

#include <gtest/gtest.h>

#include <stddef.h>

#include "oslib/nt_ident.h"
#include "testbed/secfixture/secfixture.h"

// Names a private product from `prefix` into product (size bytes), writes its keys and starts
// the identity over them.
inline void private_identity_start(const char *prefix, char *product, size_t size) {
  secfixture_private_product(prefix, product, size);
  nt_ident_set_product_key(product);
  SecFixture f;
  f.product = product;
  ASSERT_EQ(0, secfixture_write(f));
  ASSERT_EQ(0, nt_security_init(0));
}

// Stops the identity and removes the keys of `product`.
inline void private_identity_stop(const char *product) {
  nt_security_cleanup();
  secfixture_remove(product);
  nt_ident_set_product_key(nullptr);
}
