// Reads rendered frames back from OpenGL without waiting for them: each read goes into one of a
// ring of pixel buffer objects and is collected a few frames later, by which time the GPU has
// finished it, so rendering the next frames overlaps the copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vp::shot {

class PixelReadback {
 public:
  // Needs a current context. `depth` reads may be in flight at once (2 or 3 is enough).
  bool create(int width, int height, int depth, std::string* error);
  // The buffers go; the context must still be current.
  ~PixelReadback();
  PixelReadback() = default;
  PixelReadback(const PixelReadback&) = delete;
  PixelReadback& operator=(const PixelReadback&) = delete;

  // Starts reading the bound read framebuffer (RGBA, rows bottom-up). Call only when !full().
  bool start();
  bool full() const { return inFlight_ == buffers_.size(); }
  bool empty() const { return inFlight_ == 0; }

  // The oldest read, waited for and mapped: width × height × 4 bytes, rows bottom-up, valid until
  // `release`. Null when the driver fails to map it.
  const uint8_t* mapOldest();
  void release();

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned> buffers_;
  std::vector<void*> fences_;
  size_t oldest_ = 0, inFlight_ = 0;
};

}  // namespace vp::shot
