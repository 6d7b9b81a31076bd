// sim_server: what the simulator's modules reach of the server main.cpp builds.
#pragma once

#include "servermem/shm_layout.h"

// The server's root record and its resident pool (null before the server is built).
void *sim_root(void);
pool_t *sim_resident_pool(void);
