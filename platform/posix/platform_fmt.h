// Format pieces whose specifier differs between C runtimes, for wide and narrow formats.
// glibc's wide printf takes a narrow string with %s.
#pragma once
#define FMT_HS L"%s"   // narrow string inside a wide format
#define FMT_IU L"%zu"  // pointer-width unsigned, decimal, wide format
#define FMT_IX L"%zx"  // pointer-width unsigned, hexadecimal, wide format
#define FMT_A_IU "%zu"
// The pointer-width size prefix alone, for u/x conversions with flags and width:
// L"%016" FMT_I L"x".
#define FMT_I L"z"
