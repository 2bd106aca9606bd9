/*
 * Turns text into a video source and runs it as a GStreamer pipeline on a control thread of its
 * own, delivering each picture into a slot the rendering side takes. chooseVideoSource and
 * VideoSource::parse map the environment variable or a stored device to a default camera, a
 * device, a file, a test pattern or none. setRunning, called from the rendering thread, flips a
 * wanted flag and bumps a request counter. controlLoop notices this, builds and starts the
 * pipeline through open, polls the bus for errors and ends, loops files and retries cameras every
 * 2 s. The appsink callback passes each sample to deliver, which flips the rows, premultiplies
 * alpha and publishes the slot through an atomic index, while process-wide counters let
 * waitForFirstFrames wait until every starting capture has a frame or has failed.
 */
#include "engine/live/video_capture.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "engine/internal.h"

namespace vp::engine::live {

namespace {

// The size a test pattern gets when the settings give none.
constexpr int kTestPatternWidth = 640, kTestPatternHeight = 480;
constexpr const char* kTestPatternPrefix = "test-pattern";

// Captures that were asked to run and have neither delivered a frame nor failed yet.
std::atomic<int> gStarting{0};
// Captures asked to run.
std::atomic<int> gRunning{0};

// gst_init_check runs at most once per process. Its outcome and reason stay in statics, so every
// later caller gets the same answer, and the same message on failure, without initialising again.
bool startGStreamer(std::string* error) {
  static std::once_flag once;
  static bool ready = false;
  static std::string reason;
  std::call_once(once, [] {
    GError* e = nullptr;
    ready = gst_init_check(nullptr, nullptr, &e);
    if (!ready) reason = e ? e->message : "unknown error";
    if (e) g_error_free(e);
  });
  // The error is written only on failure, and `error` must not be null.
  if (!ready) *error = "GStreamer cannot start: " + reason;
  return ready;
}

// The test pattern's names, as videotestsrc spells them; empty when GStreamer or the element is missing.
std::vector<std::string> testPatternNames() {
  std::vector<std::string> names;
  std::string error;
  if (!startGStreamer(&error)) return names;
  // A throwaway element is made only to reach its class's description of the "pattern" property,
  // then unreferenced below.
  GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
  if (!source) return names;
  if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "pattern");
      spec && G_IS_PARAM_SPEC_ENUM(spec)) {
    GEnumClass* values = G_PARAM_SPEC_ENUM(spec)->enum_class;
    // The nick is the short name that gst_util_set_object_arg accepts later in open, such as
    // "smpte".
    for (guint i = 0; i < values->n_values; ++i) names.emplace_back(values->values[i].value_nick);
  }
  gst_object_unref(source);
  return names;
}

// The character-device major number of Video4Linux.
constexpr unsigned kVideo4LinuxMajor = 81;

// Why `path` is not a video capture device; empty when it is one. Only a Video4Linux device is
// opened at all: a path comes from the environment or from a composition file, and opening some
// other devices has effects of its own (a watchdog starts counting down).
std::string captureDeviceProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return strerror(errno);
  if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kVideo4LinuxMajor) return "not a video device";
  // Non-blocking, so opening a busy device does not wait; close-on-exec, so the descriptor does
  // not leak into child processes.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  v4l2_capability caps{};
  const bool queried = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  // errno is saved before close, which may overwrite it.
  const int queryError = errno;
  ::close(fd);
  if (!queried) return std::string("not a V4L2 device (") + strerror(queryError) + ")";
  // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone. A camera's metadata
  // node shares the card's capabilities but lacks video capture here, which is how
  // findDefaultCamera skips it.
  const uint32_t what = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  if (!(what & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
    return "a V4L2 device that captures no video";
  return {};
}

bool isCaptureDevice(const std::string& path) { return captureDeviceProblem(path).empty(); }

// The first video capture device; metadata nodes that cameras also have are skipped.
std::string findDefaultCamera() {
  // Scans /dev/video0 to /dev/video63 in order and takes the first node that passes every check.
  for (int i = 0; i < 64; ++i) {
    const std::string path = "/dev/video" + std::to_string(i);
    if (access(path.c_str(), F_OK) == 0 && isCaptureDevice(path)) return path;
  }
  return {};
}

bool isDevicePath(std::string_view text) { return text.rfind("/dev/", 0) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sources

std::optional<VideoSource> VideoSource::parse(std::string_view text, std::string* error) {
  if (text.empty()) {
    *error = "it is empty";
    return std::nullopt;
  }
  if (text == "none") return VideoSource{Kind::None, {}};
  // "test-pattern" alone or followed by ':' is a pattern; "test-patternX" falls through to a file
  // path, and "test-pattern:" names an empty pattern that the check below rejects.
  if (text.rfind(kTestPatternPrefix, 0) == 0 &&
      (text.size() == strlen(kTestPatternPrefix) || text[strlen(kTestPatternPrefix)] == ':')) {
    std::string name = text.size() > strlen(kTestPatternPrefix)
                           ? std::string(text.substr(strlen(kTestPatternPrefix) + 1))
                           : std::string("smpte");
    // The names are queried on each parse, so a missing GStreamer or videotestsrc is reported
    // here, not when the pipeline is built.
    const std::vector<std::string> names = testPatternNames();
    if (names.empty()) {
      *error = "GStreamer's test pattern (videotestsrc, in gstreamer1.0-plugins-base) is not installed";
      return std::nullopt;
    }
    bool known = false;
    std::string list;
    for (const std::string& n : names) {
      // The same pass builds the comma-separated list that the error message shows.
      known = known || n == name;
      list += (list.empty() ? "" : ", ") + n;
    }
    if (!known) {
      *error = "there is no test pattern '" + name + "' (patterns: " + list + ")";
      return std::nullopt;
    }
    return VideoSource{Kind::TestPattern, std::move(name)};
  }
  // Any /dev/ path becomes a Device without being checked; open checks it and fails if it is
  // absent or not a capture device.
  if (isDevicePath(text)) return VideoSource{Kind::Device, std::string(text)};
  return VideoSource{Kind::File, std::string(text)};
}

std::string VideoSource::describe() const {
  switch (kind) {
    case Kind::DefaultCamera:
      return "the default camera";
    case Kind::Device:
      return location;
    case Kind::File:
      return "the video file " + location;
    case Kind::TestPattern:
      return "the test pattern '" + location + "'";
    case Kind::None:
      return "no camera";
  }
  return {};
}

VideoSource chooseVideoSource(const char* environmentValue, std::string_view storedDevice,
                              std::string* note) {
  // Cleared first, so an empty note means there is nothing to report.
  note->clear();
  // A set variable, even an empty one, wins over the stored device. An unusable value gives None,
  // not the default camera: "" fails with "it is empty" and leaves a note.
  if (environmentValue) {
    std::string why;
    if (std::optional<VideoSource> s = VideoSource::parse(environmentValue, &why)) return *s;
    *note = std::string(kVideoSourceVariable) + "=\"" + environmentValue + "\" is not usable: " + why +
            "; no camera pictures (use test-pattern, test-pattern:NAME, a /dev/videoN device, a video file "
            "or none)";
    return VideoSource{VideoSource::Kind::None, {}};
  }
  // A stored device names a camera of the machine the composition was made on; only a device path
  // of this machine means anything here.
  const std::string_view device = [&] {
    // Only leading spaces are trimmed before the path test.
    std::string_view d = storedDevice;
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    return d;
  }();
  // An existing /dev path is used as is. A missing one, or text that is not a device path, falls
  // back with a note, and empty text falls back silently.
  if (isDevicePath(device)) {
    if (access(std::string(device).c_str(), F_OK) == 0)
      return VideoSource{VideoSource::Kind::Device, std::string(device)};
    *note = "the stored camera " + std::string(device) + " does not exist here; using the default camera";
  } else if (!device.empty()) {
    *note = "the stored camera '" + std::string(device) +
            "' is not a device of this machine; using the default camera";
  }
  return VideoSource{};
}

// ---------------------------------------------------------------------------------------------
// The pipeline

struct VideoCapture::Pipeline {
  GstElement* pipeline = nullptr;
  GstBus* bus = nullptr;
  GstElement* convert = nullptr;  // where a decoder's pad is linked once it appears
  // Set only for a file source; controlLoop seeks back to the start on end-of-stream instead of
  // failing.
  bool loops = false;             // a file: played again from the start when it ends

  // The pipeline is set to NULL before its last reference goes, so its elements stop streaming
  // first; the bus holds its own reference and is released separately.
  ~Pipeline() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    if (bus) gst_object_unref(bus);
  }
};

struct CaptureCallbacks {
  // Called by appsink for each sample with the VideoCapture passed as user data. Sizes are checked
  // before copying: a 640×480 RGBA picture with stride 2560 needs at least 1,228,800 mapped bytes.
  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto* capture = static_cast<VideoCapture*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // A missing sample is ignored, and the stream goes on.
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
      if (width > 0 && height > 0 && stride >= width * 4 && map.size >= size_t(stride) * size_t(height))
        capture->deliver(map.data, width, height, stride);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  // A decoder's video pad appears once it knows the stream: linked to the converter then.
  static void padAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* convert = static_cast<GstElement*>(data);
    GstPad* sink = gst_element_get_static_pad(convert, "sink");
    // Only the first video pad gets linked; a file's audio pad fails the "video/" check and stays
    // unlinked.
    if (!gst_pad_is_linked(sink)) {
      GstCaps* caps = gst_pad_get_current_caps(pad);
      // A pad that has just appeared may have no negotiated caps yet, so its possible caps are
      // queried instead.
      if (!caps) caps = gst_pad_query_caps(pad, nullptr);
      const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
      if (s && g_str_has_prefix(gst_structure_get_name(s), "video/")) gst_pad_link(pad, sink);
      if (caps) gst_caps_unref(caps);
    }
    gst_object_unref(sink);
  }
};

VideoCapture::VideoCapture(VideoCaptureSettings settings) : settings_(std::move(settings)) {
  // The control thread runs from construction to destruction but opens nothing until
  // setRunning(true) sets the wanted flag.
  control_ = std::thread([this] { controlLoop(); });
}

VideoCapture::~VideoCapture() {
  quit_.store(true, std::memory_order_release);
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  // The control loop's waits last at most 50 ms, so it sees quit_ within that time even if this
  // notify comes before it waits.
  wake_.notify_one();
  control_.join();
  // Called after the join, so a capture still Starting gives back its share of gStarting.
  setStatus(Status::Stopped);
  // A capture still wanted gives back its share of gRunning.
  if (wanted_.load(std::memory_order_acquire)) gRunning.fetch_sub(1, std::memory_order_acq_rel);
}

void VideoCapture::setStatus(Status s) noexcept {
  // exchange returns the previous status, so each move into or out of Starting changes gStarting
  // exactly once, and Starting to Starting changes nothing.
  const Status old = status_.exchange(s, std::memory_order_acq_rel);
  if (old == Status::Starting && s != Status::Starting) gStarting.fetch_sub(1, std::memory_order_acq_rel);
  if (s == Status::Starting && old != Status::Starting) gStarting.fetch_add(1, std::memory_order_acq_rel);
}

void VideoCapture::setRunning(bool running) noexcept {
  // Repeating the current value returns early, so gRunning counts each capture once.
  if (wanted_.exchange(running, std::memory_order_acq_rel) == running) return;
  gRunning.fetch_add(running ? 1 : -1, std::memory_order_acq_rel);
  if (running) {
    // The new request number tells controlLoop to forget an earlier failure and open at once.
    requests_.fetch_add(1, std::memory_order_acq_rel);
    setStatus(Status::Starting);
  }
  // The control thread also looks every few tens of milliseconds, so a wake-up that slips past it
  // costs that much at most; the rendering thread takes no lock here.
  wake_.notify_one();
}

int VideoCapture::runningCount() noexcept { return gRunning.load(std::memory_order_acquire); }

// Polls every 5 ms. It returns true at once when nothing is starting and false at the deadline
// while something still is.
bool VideoCapture::waitForFirstFrames(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (gStarting.load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void VideoCapture::deliver(const uint8_t* data, int width, int height, int stride) noexcept {
  VideoFrame& frame = slots_[back_];
  // Four bytes per RGBA pixel; a source stride may be larger than this, and its padding is not
  // copied.
  const size_t rowBytes = size_t(width) * 4;
  if (frame.width != width || frame.height != height) {
    // A new picture size: the only time the streaming side allocates.
    frame.rows.resize(rowBytes * size_t(height));
    frame.width = width;
    frame.height = height;
  }
  // GL's first row is the picture's bottom one. Cameras give opaque pixels; a video file may carry
  // alpha, which the image model wants premultiplied.
  for (int y = 0; y < height; ++y) {
    // Source row y goes to row height-1-y: with height 480, row 0 lands at row 479.
    uint8_t* row = &frame.rows[size_t(height - 1 - y) * rowBytes];
    memcpy(row, data + size_t(y) * size_t(stride), rowBytes);
    for (size_t x = 3; x < rowBytes; x += 4) {
      const unsigned a = row[x];
      if (a == 255) continue;
      // Premultiplies with rounding: a channel of 200 at alpha 128 gives (25600+127)/255 = 100.
      for (size_t c = x - 3; c < x; ++c) row[c] = uint8_t((row[c] * a + 127) / 255);
    }
  }
  frame.number = ++delivered_;
  // Publishes the filled slot with the fresh flag and takes back the slot index held in shared_,
  // masked of its flags, as the next one to write.
  back_ = shared_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kSlotMask;
  // The first frame moves the capture from Starting to Running, which releases its share of
  // gStarting.
  if (status_.load(std::memory_order_relaxed) == Status::Starting) setStatus(Status::Running);
}

void VideoCapture::fail(std::string why) {
  // The pipeline is freed first, so nothing streams while the capture is marked failed.
  close();
  while (!why.empty() && (why.back() == '.' || why.back() == ' '))
    why.pop_back();  // GStreamer's own full stops
  setStatus(Status::Failed);
  // Said once: not again for the same reason, nor for each quiet attempt to find a lost camera.
  if (!retrying_ && why != lastFailure_) {
    logEngine("camera input: %s; the composition plays on without camera pictures", why.c_str());
    lastFailure_ = why;
  }
}

void VideoCapture::close() { pipeline_.reset(); }

bool VideoCapture::open() {
  std::string error;
  const VideoSource& source = settings_.source;
  if (source.kind == VideoSource::Kind::None) {
    fail("no camera (" + std::string(kVideoSourceVariable) + " is \"none\" or unusable)");
    return false;
  }
  if (!startGStreamer(&error)) {
    fail(error);
    return false;
  }
  std::string device;
  if (source.kind == VideoSource::Kind::DefaultCamera) {
    // The scan runs again on each attempt, so a camera plugged in later is found on a retry.
    device = findDefaultCamera();
    if (device.empty()) {
      fail("no camera: this machine has no video capture device (/dev/video*; looking again every 2 s)");
      return false;
    }
  } else if (source.kind == VideoSource::Kind::Device) {
    device = source.location;
    if (access(device.c_str(), F_OK) != 0) {
      fail("no camera: " + device + " does not exist (looking again every 2 s)");
      return false;
    }
    if (const std::string problem = captureDeviceProblem(device); !problem.empty()) {
      fail("no camera: " + device + " cannot be used: " + problem);
      return false;
    }
  } else if (source.kind == VideoSource::Kind::File) {
    struct stat st {};
    std::string problem;
    // errno comes from whichever of stat or access failed.
    if (stat(source.location.c_str(), &st) != 0 || access(source.location.c_str(), R_OK) != 0)
      problem = strerror(errno);
    else if (!S_ISREG(st.st_mode))
      problem = "not a regular file";
    if (!problem.empty()) {
      fail("no camera: the video file " + source.location + " cannot be read (" + problem + ")");
      return false;
    }
  }

  auto p = std::make_unique<Pipeline>();
  p->pipeline = gst_pipeline_new("vesperplay-camera");
  // Each element is added to the pipeline's bin, which then owns it; only the first missing
  // factory is named in the error.
  auto element = [&](const char* factory) -> GstElement* {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) {
      if (error.empty()) error = std::string("the GStreamer element ") + factory + " is not installed";
      return nullptr;
    }
    gst_bin_add(GST_BIN(p->pipeline), e);
    return e;
  };
  GstElement* head = nullptr;     // the source, or the last element of a fixed chain
  GstElement* decoder = nullptr;  // links to the converter once its pad appears
  int width = settings_.width, height = settings_.height;
  switch (source.kind) {
    case VideoSource::Kind::TestPattern: {
      head = element("videotestsrc");
      if (!head) break;
      // is-live makes the pattern arrive at its frame rate, as a camera's pictures would.
      g_object_set(head, "is-live", TRUE, "foreground-color", guint(settings_.testPatternColour), nullptr);
      gst_util_set_object_arg(G_OBJECT(head), "pattern", source.location.c_str());
      // The comma operator sets both dimensions.
      if (width <= 0 || height <= 0) width = kTestPatternWidth, height = kTestPatternHeight;
      GstElement* rate = element("capsfilter");
      if (!rate) break;
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                                          height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
      if (settings_.testPatternColour >> 24 != 0xff)
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, "RGBA", nullptr);  // a format that keeps alpha
      g_object_set(rate, "caps", caps, nullptr);
      gst_caps_unref(caps);
      gst_element_link(head, rate);
      // num-buffers ends the source after that many frames with end-of-stream, which controlLoop
      // reports as the source having ended.
      if (settings_.endAfterFrames > 0) g_object_set(head, "num-buffers", settings_.endAfterFrames, nullptr);
      head = rate;
      break;
    }
    case VideoSource::Kind::DefaultCamera:
    case VideoSource::Kind::Device: {
      GstElement* camera = element("v4l2src");
      if (!camera) break;
      g_object_set(camera, "device", device.c_str(), nullptr);
      if (settings_.endAfterFrames > 0)
        g_object_set(camera, "num-buffers", settings_.endAfterFrames, nullptr);
      // decodebin has no output pad yet; padAdded links it once the stream is known.
      decoder = element("decodebin");  // raw frames pass through; MJPEG cameras are decoded
      if (decoder) gst_element_link(camera, decoder);
      break;
    }
    case VideoSource::Kind::File: {
      GstElement* file = element("filesrc");
      if (!file) break;
      g_object_set(file, "location", source.location.c_str(), nullptr);
      decoder = element("decodebin");
      if (decoder) gst_element_link(file, decoder);
      // Files also get a synchronising sink below, so they play at their own rate instead of as
      // fast as they decode.
      p->loops = true;
      break;
    }
    case VideoSource::Kind::None:
      break;
  }
  // identity posts an error after that many frames, which takes the same path as a camera that
  // stops delivering.
  GstElement* failer = settings_.failAfterFrames > 0 ? element("identity") : nullptr;
  if (failer) g_object_set(failer, "error-after", settings_.failAfterFrames, nullptr);
  GstElement* flip = settings_.mirror ? element("videoflip") : nullptr;
  if (flip) gst_util_set_object_arg(G_OBJECT(flip), "method", "horizontal-flip");
  GstElement* convert = element("videoconvert");
  GstElement* scale = element("videoscale");
  GstElement* format = element("capsfilter");
  GstElement* sink = element("appsink");
  // On failure the partly built pipeline is freed with `p` when it goes out of scope.
  if (!error.empty() || (!head && !decoder) || !convert || !scale || !format || !sink) {
    fail("no camera: " + (error.empty() ? std::string("the capture pipeline cannot be built") : error));
    return false;
  }
  if (scale) g_object_set(scale, "add-borders", FALSE, nullptr);
  // The sink always gets RGBA. Width, height and square pixels are fixed only when a size is
  // known, and with add-borders off a change of aspect stretches the picture rather than adding
  // bars.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
  if (width > 0 && height > 0)
    gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "pixel-aspect-ratio",
                        GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(format, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Only the newest frame matters: older ones are dropped rather than queued behind a slow consumer.
  g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", p->loops ? TRUE : FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &CaptureCallbacks::newSample;
  // `this` is the callbacks' user data; the pipeline is freed in close, and the destructor joins
  // the control thread, which calls close last.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

  // failer → flip → convert → scale → format → sink, after the source or the decoder.
  GstElement* chain[] = {failer, flip, convert, scale, format, sink};
  GstElement* first = nullptr;
  GstElement* previous = head;
  bool linked = true;
  // Optional elements left null are skipped. `first` is the chain's first element, where decoder
  // pads are linked, and with a decoder `previous` starts null, so the first link waits for
  // padAdded.
  for (GstElement* e : chain) {
    if (!e) continue;
    if (!first) first = e;
    if (previous) linked = linked && gst_element_link(previous, e);
    previous = e;
  }
  if (decoder) g_signal_connect(decoder, "pad-added", G_CALLBACK(&CaptureCallbacks::padAdded), first);
  if (!linked) {
    fail("no camera: the capture pipeline for " + source.describe() + " cannot be linked");
    return false;
  }
  p->bus = gst_element_get_bus(p->pipeline);
  // On failure the pipeline is kept just long enough to pop an error message from its bus; fail
  // then frees it through close.
  if (gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string why = "cannot start";
    if (GstMessage* m = gst_bus_pop_filtered(p->bus, GST_MESSAGE_ERROR)) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      if (e) why = e->message, g_error_free(e);
      gst_message_unref(m);
    }
    pipeline_ = std::move(p);
    fail("no camera: " + source.describe() + ": " + why);
    return false;
  }
  pipeline_ = std::move(p);
  // "Is back" is logged only when a retry succeeds.
  if (retrying_) logEngine("camera input: %s is back", source.describe().c_str());
  // Cleared so that the same failure, if it comes again, is reported.
  lastFailure_.clear();
  return true;
}

void VideoCapture::controlLoop() {
  using Clock = std::chrono::steady_clock;
  // A camera that is missing or went away (a loose cable, a device another program held) is looked
  // for again every few seconds, quietly; files and the test pattern fail for good.
  const bool camera = settings_.source.kind == VideoSource::Kind::DefaultCamera ||
                      settings_.source.kind == VideoSource::Kind::Device;
  constexpr auto kRetryInterval = std::chrono::seconds(2);
  bool failed = false;
  // The time point max means no retry, which is the case for files and test patterns.
  Clock::time_point retryAt = Clock::time_point::max();
  uint64_t seenRequests = 0;
  auto failedNow = [&] {
    failed = true;
    retryAt = camera ? Clock::now() + kRetryInterval : Clock::time_point::max();
  };
  while (!quit_.load(std::memory_order_acquire)) {
    const bool wanted = wanted_.load(std::memory_order_acquire);
    const uint64_t requests = requests_.load(std::memory_order_acquire);
    // Each setRunning(true) bumps the counter, so a renewed request clears the failure and opens
    // at once.
    if (requests != seenRequests) failed = false;  // asked again after a failure: try again
    seenRequests = requests;
    // A due retry sets Starting, so waitForFirstFrames counts it during the attempt, while
    // retrying_ keeps a repeat of the same failure out of the log.
    if (wanted && !pipeline_ && failed && Clock::now() >= retryAt) {
      retrying_ = true;
      setStatus(Status::Starting);
      if (open())
        failed = false;
      else
        failedNow();
      retrying_ = false;
    } else if (wanted && !pipeline_ && !failed) {
      if (!open()) failedNow();
    } else if (!wanted && (pipeline_ || status() != Status::Stopped)) {
      close();
      setStatus(Status::Stopped);
    }
    // With no pipeline, the loop sleeps up to 50 ms or until setRunning or the destructor wakes
    // it.
    if (!pipeline_) {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    // The 50 ms bus poll keeps quit_ and the wanted flag checked even while frames flow.
    GstMessage* m = gst_bus_timed_pop_filtered(pipeline_->bus, 50 * GST_MSECOND,
                                               GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (!m) continue;
    const std::string again = camera ? " (looking for it again every 2 s)" : "";
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(m, &e, nullptr);
      std::string why = e ? e->message : "unknown error";
      if (e) g_error_free(e);
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      // An error while still Starting means no frame has arrived, so it is worded as a source that
      // cannot be played.
      fail(status() == Status::Starting
               ? "no camera: " + settings_.source.describe() + " cannot be played: " + why + again
               : settings_.source.describe() + " stopped delivering pictures: " + why + again);
      // fail has closed the pipeline already; this schedules the next try for a camera.
      failedNow();
    } else if (pipeline_->loops &&
               gst_element_seek_simple(pipeline_->pipeline, GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0)) {
      // A video file standing in for a camera plays on from its start.
    } else {
      // End-of-stream from a source that does not loop, or after a failed seek, ends it. A camera
      // ending this way, for example after num-buffers, is still retried.
      fail(settings_.source.describe() + " ended" + again);
      failedNow();
    }
    gst_message_unref(m);
  }
  // The pipeline is freed on this thread before the destructor's join returns.
  close();
}

}  // namespace vp::engine::live
