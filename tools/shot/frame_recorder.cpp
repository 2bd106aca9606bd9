/*
 * Runs one encoding thread that takes filled slots from a ring in order, while submit fills the
 * next free slot on the caller's thread. mutex_ guards the ring indexes and the flags; slotFreed_
 * wakes a waiting submit and frameQueued_ wakes the encoder. finish lets the thread drain the
 * queue before finishing the file. The destructor sets failed_, so the thread stops even with
 * frames still queued.
 */
#include "tools/shot/frame_recorder.h"

#include <algorithm>
#include <cstring>

namespace vp::shot {

// A slots value below 1 still makes one slot, and each slot holds width × height × 4 bytes.
FrameRecorder::FrameRecorder(std::unique_ptr<VideoEncoder> encoder, int width, int height, int slots)
    : encoder_(std::move(encoder)), width_(width), height_(height) {
  // Every slot is made now: no allocation per frame.
  slots_.assign(static_cast<size_t>(std::max(1, slots)),
                std::vector<uint8_t>(static_cast<size_t>(width) * height * 4));
  thread_ = std::thread([this] { encodeLoop(); });
}

FrameRecorder::~FrameRecorder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    failed_ = true;  // nothing more is encoded: the video is being abandoned
  }
  frameQueued_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FrameRecorder::submit(const uint8_t* bottomUpRgba) {
  size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    slotFreed_.wait(lock, [&] { return failed_ || queued_ < slots_.size(); });
    if (failed_) return false;
    // The first free slot follows the queued run: with 3 slots, first_ 2 and queued_ 2, it is slot
    // 1.
    slot = (first_ + queued_) % slots_.size();
  }
  // The slot is ours until it is queued: the copy runs without the lock.
  const size_t rowBytes = static_cast<size_t>(width_) * 4;
  uint8_t* out = slots_[slot].data();
  for (int y = 0; y < height_; ++y)
    std::memcpy(out + static_cast<size_t>(y) * rowBytes,
                bottomUpRgba + static_cast<size_t>(height_ - 1 - y) * rowBytes, rowBytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++queued_;
  }
  frameQueued_.notify_one();
  return true;
}

void FrameRecorder::encodeLoop() {
  for (;;) {
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      frameQueued_.wait(lock, [&] { return queued_ > 0 || closing_; });
      // Reached with closing_ set and an empty queue, or after a failure or the destructor, so
      // finish sees every queued frame encoded first.
      if (queued_ == 0 || failed_) return;
      slot = first_;
    }
    std::string error;
    const bool ok = encoder_->encode(slots_[slot].data(), width_ * 4, &error);
    encoded_.store(encoder_->framesEncoded(), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      first_ = (first_ + 1) % slots_.size();
      --queued_;
      if (!ok) {
        failed_ = true;
        error_ = error;
      }
    }
    slotFreed_.notify_one();
  }
}

bool FrameRecorder::finish(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  frameQueued_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (failed_) {
    *error = error_;
    return false;
  }
  return encoder_->finish(error);
}

}  // namespace vp::shot
