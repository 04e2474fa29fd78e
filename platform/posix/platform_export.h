// POSIX: an executable's functions need no marking to keep their names.
#pragma once
#define SH_EXPORT
