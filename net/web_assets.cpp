#include "net/web_assets.h"
#include <string.h>

extern const unsigned char touchpad_html[];
extern const size_t touchpad_html_size;
extern const unsigned char web_manifest[];
extern const size_t web_manifest_size;
extern const unsigned char web_icon_192[];
extern const size_t web_icon_192_size;
extern const unsigned char web_icon_512[];
extern const size_t web_icon_512_size;
extern const unsigned char web_apple_touch_icon[];
extern const size_t web_apple_touch_icon_size;

const web_asset_t* web_asset_find(const char* path, size_t len) {
  // The page is never cached, so that a phone always runs the page of the program it
  // talks to; the icons may be kept for a day.
  static const web_asset_t assets[] = {
      {"/", "text/html; charset=utf-8", touchpad_html, touchpad_html_size, "no-store"},
      {"/manifest.webmanifest", "application/manifest+json", web_manifest, web_manifest_size, "no-cache"},
      {"/icon-192.png", "image/png", web_icon_192, web_icon_192_size, "max-age=86400"},
      {"/icon-512.png", "image/png", web_icon_512, web_icon_512_size, "max-age=86400"},
      {"/apple-touch-icon.png", "image/png", web_apple_touch_icon, web_apple_touch_icon_size, "max-age=86400"},
  };
  for (const web_asset_t& a : assets)
    if (strlen(a.path) == len && memcmp(a.path, path, len) == 0) return &a;
  return nullptr;
}
