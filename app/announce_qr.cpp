#include "app/announce_qr.h"
#include <qrencode.h>

int32_t qr_encode(const char* text, uint8_t* modules, size_t cap) {
  QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return 0;
  int32_t w = code->width;
  if (w <= 0 || (size_t)w * (size_t)w > cap) {
    QRcode_free(code);
    return 0;
  }
  for (int32_t i = 0; i < w * w; i++) modules[i] = code->data[i] & 1;
  QRcode_free(code);
  return w;
}
