// The files the program serves to browsers besides the WebSocket: the touchpad page, its
// web app manifest and icons, all embedded at build time (web/assets.cmake).
#pragma once
#include <stddef.h>

struct web_asset_t {
  const char* path;          // "/" for the page
  const char* content_type;
  const unsigned char* data;
  size_t size;
  const char* cache;         // the Cache-Control value
};

// The asset whose path is the first len bytes of path (a query already cut off), or
// null when there is none.
const web_asset_t* web_asset_find(const char* path, size_t len);
