// client_locale_vx: the client data types' locale entries served by the locale library on the
// host's client locale (NlsState): dates and times written and read (vx_strftime,
// vx_strptime), money written (vx_strfmon) and the century of two-digit years
// (vx_year_century). Each call starts the locale state first (nls_host_ensure); while it
// cannot be started, or has no client locale, the calls take the data types' fall-back.
// The other entries of the table stay on the fall-back.
//
// The entries use the client locale's error word, which is process-wide like the locale.
#pragma once

struct ClientLocaleHooks;

// The table of these entries.
const ClientLocaleHooks *client_locale_vx_hooks(void);
// Installs it (client_locale_install); a program that links the locale library calls this
// once at start-up, before other threads run.
void client_locale_install_vx(void);
