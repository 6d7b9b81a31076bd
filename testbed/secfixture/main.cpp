// secfixture: command-line front end of the identity registry fixture.
//   secfixture [--product NAME] [--dbsa GROUP] [--domain NAME] [--seed N] [--no-seed]
//              [--regmachine \\NAME] [--auth-server NAME]      write the keys
//   secfixture --remove [--product NAME]                       remove them
// Without --product the keys are the real ones ("Software\Corvalis").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testbed/secfixture/secfixture.h"

int main(int argc, char **argv) {
  SecFixture f;
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(a, "--remove")) remove = true;
    else if (!strcmp(a, "--no-seed")) f.with_seed = false;
    else if (v && !strcmp(a, "--product")) f.product = v, ++i;
    else if (v && !strcmp(a, "--dbsa")) f.dbsa_name = v, ++i;
    else if (v && !strcmp(a, "--domain")) f.dbsa_domain = v, ++i;
    else if (v && !strcmp(a, "--seed")) f.seed = strtoul(v, nullptr, 0), ++i;
    else if (v && !strcmp(a, "--regmachine")) f.regmachine = v, ++i;
    else if (v && !strcmp(a, "--auth-server")) f.auth_server = v, ++i;
    else {
      fprintf(stderr, "secfixture: unknown argument %s\n", a);
      return 2;
    }
  }
  LONG rc = remove ? secfixture_remove(f.product) : secfixture_write(f);
  if (rc) fprintf(stderr, "secfixture: registry error %ld\n", rc);
  return rc ? 1 : 0;
}
