// Built when libqrencode is missing: the addresses are printed without a QR code.
#include "app/announce_qr.h"

int32_t qr_encode(const char*, uint8_t*, size_t) { return 0; }
