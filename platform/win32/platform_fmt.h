// Format pieces of the Windows C runtime.
#pragma once
#define FMT_HS L"%hs"
#define FMT_IU L"%Iu"
#define FMT_IX L"%Ix"
#define FMT_A_IU "%Iu"
// The pointer-width size prefix alone, for u/x conversions with flags and width:
// L"%016" FMT_I L"x".
#define FMT_I L"I"
