// Format pieces of the Windows C runtime.
#pragma once
#define FMT_HS L"%hs"
#define FMT_IU L"%Iu"
#define FMT_IX L"%Ix"
#define FMT_A_IU "%Iu"
