// The page's own files (web/assets/), built into vx: the page needs nothing
// from the internet nor from the disk.
#pragma once
#include <cstddef>
#include <string>

namespace web {

struct Asset {
  const char* name;  // "app.js"
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

// The file of that name, or null.
const Asset* FindAsset(const std::string& name);

}  // namespace web
