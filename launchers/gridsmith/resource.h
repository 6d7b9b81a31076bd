// Resource ids of gridsmith.exe: the splash pictures, the icon group and the string table.
#ifndef GRIDSMITH_RESOURCE_H
#define GRIDSMITH_RESOURCE_H

#define IDB_SPLASH_COLOUR   500   // 507 x 311, 8 bits per pixel
#define IDB_SPLASH_16       501   // 507 x 311, 4 bits per pixel
#define IDI_GRIDSMITH       128   // icon group; its images are icons 1 and 2

#define IDS_LOAD_UNKNOWN    1
#define IDS_LOAD_CAPTION    2
#define IDS_LOAD_NOT_FOUND  3
#define IDS_LOAD_NO_HANDLES 4
#define IDS_LOAD_DENIED     5
#define IDS_LOAD_NO_MEMORY  6

#endif
