// Windows: the function goes into the executable's export table.
#pragma once
#define SH_EXPORT __declspec(dllexport)
