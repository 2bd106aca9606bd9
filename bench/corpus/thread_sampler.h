// Splits the calling thread's processor time between our code and the GL driver by sampling: the
// thread's task clock (a perf event counting only while it runs) interrupts it every `period`, and the
// interrupted stack is walked from the innermost frame outwards until it reaches either code of this
// executable (the sample is ours) or a GL driver library (the sample is the driver's). Frames in other
// libraries (the C library, Pango, the script engine) take the side of whoever called them, so a memcpy in a
// texture upload counts for the driver and a memcpy in our code for us. A program counter outside
// every loaded file is code the driver compiled (llvmpipe's shaders) and counts for the driver.
//
// One sampler per process, armed on one thread at a time.
#pragma once

#include <cstdint>

namespace vp::bench {

struct SampleCounts {
  uint64_t ours = 0;
  uint64_t driver = 0;
  // Processor time the signal handler itself used; the thread's clock counts it too.
  uint64_t handlerNanoseconds = 0;
};

class ThreadSampler {
 public:
  // Reads the address ranges of the loaded files; call again after the GL driver has been loaded.
  // False with *error filled when the files cannot be told apart (nothing loaded looks like a driver).
  static bool mapLoadedFiles(const char** error);
  // Arms the sampler on the calling thread. False when the system refuses a perf event
  // (kernel.perf_event_paranoid above 2).
  static bool start(uint64_t periodNanoseconds);
  static void stop();
  // The counts gathered since the last take, and zeroes them.
  static SampleCounts take();
};

// Processor time of the calling thread, in nanoseconds.
uint64_t threadCpuNanoseconds();
uint64_t wallNanoseconds();

}  // namespace vp::bench
