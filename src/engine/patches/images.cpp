// Image patches: the producers that start image chains and the small processors between them.
// QCImageLoader decodes the file stored in the node (or named by its path, relative to the
// composition's folder) once; QCImageDownloader fetches a URL on a worker thread and hands the image
// to a later frame; QCImageResize, QCImageMatrix and QCImageDimensions work on the recipe without
// touching pixels. Every producer keeps its output object while its inputs are unchanged, so the
// texture cache and everything downstream see the same image and redo nothing.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "engine/gl/image.h"
#include "engine/gl/image_decoding.h"
#include "engine/gl/state.h"
#include "engine/internal.h"
#include "foundation/file_io.h"

namespace vp::engine {

using foundation::as;

namespace {

// Regular files only: a FIFO or a device named as a picture must not hang the frame.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  auto read = foundation::readFile(path);
  if (!read) {
    *error = "cannot read " + path + " (" + foundation::readErrorText(errno) + ")";
    return false;
  }
  *bytes = std::move(*read);
  return true;
}

Ref<gl::PixelImage> toImage(gl::DecodedImage& decoded) {
  return gl::PixelImage::fromPremultiplied(decoded.width, decoded.height, std::move(decoded.pixels));
}

// ---------------------------------------------------------------------------------------------

class ImageLoader final : public Patch {
 public:
  explicit ImageLoader(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    output_ = addOutput("outputImage", PortType::Image);
    images_ = addOutput("outputImages", PortType::Structure);
    data_ = Ref<Data>(const_cast<Data*>(as<Data>(state()->objectForKey("imageData"))));
    path_ = stateString(state(), "imagePath");
    options_.allImages = stateBool(state(), "allImages", false);
    options_.fillBackground = stateBool(state(), "fillBackground", false);
    // "colorCorrection" asks for conversion to the display's colour space; pictures are shown as
    // their sRGB values, which is what that conversion gives on an sRGB display.
  }

  bool execute(RenderContext& ctx, double) override {
    if (decoded_ && ctx.pixelScale == decodedScale_) return true;
    if (decoded_ && !isPdf_) return true;  // only vector pages depend on the display's density
    decoded_ = true;
    decodedScale_ = ctx.pixelScale;
    load(ctx.pixelScale);
    return true;
  }

 private:
  void load(double scale) {
    std::vector<uint8_t> fileBytes;
    const uint8_t* bytes = data_ ? data_->bytes() : nullptr;
    size_t size = data_ ? data_->length() : 0;
    std::string error;
    if (!size && !path_.empty()) {
      // No embedded copy: the file the node names, relative to the composition.
      if (!readFile(resolveCompositionPath(this, path_), &fileBytes, &error)) return fail(error);
      bytes = fileBytes.data();
      size = fileBytes.size();
    }
    if (!size) return fail("the node holds no image");
    isPdf_ = gl::sniffImageFileFormat(bytes, size) == gl::ImageFileFormat::Pdf;
    options_.pdfScale = scale;
    std::vector<gl::DecodedImage> decoded;
    if (!gl::decodeImageFile(bytes, size, options_, &decoded, &error)) return fail(error);
    auto all = make<MutableArray>();
    for (gl::DecodedImage& one : decoded)
      if (Ref<gl::PixelImage> image = toImage(one)) all->addObject(image);
    if (all->count() == 0) return fail("the picture is empty");
    output_->setObject(all->objectAtIndex(0), PortType::Image);
    images_->setObject(all, PortType::Structure);
  }

  void fail(const std::string& why) {
    logEngine("image loader %s: %s", key().c_str(), why.c_str());
    output_->setObject(nullptr, PortType::Image);
    images_->setObject(nullptr, PortType::Structure);
  }

  OutputPort *output_, *images_;
  Ref<Data> data_;
  std::string path_;
  gl::DecodeOptions options_;
  bool decoded_ = false, isPdf_ = false;
  double decodedScale_ = 0;
};

// ---------------------------------------------------------------------------------------------

// Fetches and decodes on its own thread, one request at a time; a newer request replaces a pending
// one and an answer to an outdated request is dropped. The frame thread only swaps pointers.
class DownloadWorker {
 public:
  struct Result {
    uint64_t request = 0;
    Ref<gl::PixelImage> image;
    std::string error;
  };

  DownloadWorker() : thread_([this] { run(); }) {}
  ~DownloadWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Frame thread, only when the location changes.
  void request(uint64_t id, std::string location) {
    {
      std::lock_guard lock(mutex_);
      pendingId_ = id;
      pending_ = std::move(location);
    }
    cancel_.store(true, std::memory_order_relaxed);  // an older transfer in flight stops
    wake_.notify_one();
  }

  // Frame thread, every frame: a lock-free check, then the hand-over.
  bool take(Result* out) {
    if (!ready_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(mutex_);
    *out = std::move(result_);
    ready_.store(false, std::memory_order_relaxed);
    return true;
  }

 private:
  void run() {
    for (;;) {
      std::string location;
      uint64_t id = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || pendingId_ != 0; });
        if (stopping_) return;
        id = std::exchange(pendingId_, 0);
        location = std::move(pending_);
        cancel_.store(false, std::memory_order_relaxed);
      }
      Result r;
      r.request = id;
      std::vector<uint8_t> bytes;
      if (fetch(location, &bytes, &r.error)) {
        std::vector<gl::DecodedImage> decoded;
        gl::DecodeOptions options;
        if (gl::decodeImageFile(bytes.data(), bytes.size(), options, &decoded, &r.error))
          r.image = toImage(decoded[0]);
      }
      if (!r.image && r.error.empty()) r.error = "no image";
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      result_ = std::move(r);
      ready_.store(true, std::memory_order_release);
    }
  }

  static size_t append(char* data, size_t size, size_t count, void* user) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(user);
    if (bytes->size() + size * count > kMaxBytes) return 0;
    bytes->insert(bytes->end(), data, data + size * count);
    return size * count;
  }
  static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* self = static_cast<const DownloadWorker*>(user);
    return self->cancel_.load(std::memory_order_relaxed) || self->stopping_.load(std::memory_order_relaxed)
               ? 1
               : 0;
  }

  bool fetch(const std::string& location, std::vector<uint8_t>* bytes, std::string* error) {
    if (location.find("://") == std::string::npos) return readFile(location, bytes, error);
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) {
      *error = "cannot start a transfer";
      return false;
    }
    char message[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, location.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vesperplay");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DownloadWorker::append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, bytes);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DownloadWorker::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
      *error = location + ": " + (message[0] ? message : curl_easy_strerror(code));
      return false;
    }
    return true;
  }

  static constexpr size_t kMaxBytes = size_t(256) << 20;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};  // set under the mutex; read without it by a transfer in flight
  uint64_t pendingId_ = 0;
  std::string pending_;
  Result result_;
  std::atomic<bool> ready_{false}, cancel_{false};
  std::thread thread_;
};

class ImageDownloader final : public Patch {
 public:
  explicit ImageDownloader(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Provider);
    url_ = addStringInput("inputURL", "");
    output_ = addOutput("outputImage", PortType::Image);
  }

  bool execute(RenderContext&, double) override {
    const String* url = url_->stringObject();
    const std::string_view text = url ? url->view() : std::string_view();
    if (text != requested_) {
      requested_.assign(text);
      ++requestId_;
      if (requested_.empty()) {
        output_->setObject(nullptr, PortType::Image);
      } else {
        if (!worker_) worker_ = std::make_unique<DownloadWorker>();
        std::string location = requested_;
        if (location.find("://") == std::string::npos) location = resolveCompositionPath(this, location);
        worker_->request(requestId_, std::move(location));
      }
    }
    DownloadWorker::Result result;
    if (worker_ && worker_->take(&result) && result.request == requestId_) {
      if (!result.image) logEngine("image downloader %s: %s", key().c_str(), result.error.c_str());
      output_->setObject(result.image, PortType::Image);
    }
    return true;
  }

 private:
  InputPort* url_;
  OutputPort* output_;
  std::string requested_;
  uint64_t requestId_ = 0;
  std::unique_ptr<DownloadWorker> worker_;
};

// ---------------------------------------------------------------------------------------------

// Resizes to a pixel size. Modes: 0 the given width and height, 1 fitted inside them keeping the
// proportions, 2 covering them keeping the proportions. Conditions: 0 always, 1 only to shrink,
// 2 only to enlarge.
class ImageResize final : public Patch {
 public:
  explicit ImageResize(const PatchDescription& d) : Patch(d) {
    image_ = addInput("inputImage", PortType::Image);
    mode_ = addIndexInput("inputMode", 0);
    condition_ = addIndexInput("inputCondition", 0);
    width_ = addNumberInput("inputWidth", 640);
    height_ = addNumberInput("inputHeight", 480);
    output_ = addOutput("outputImage", PortType::Image);
  }

  bool execute(RenderContext&, double) override {
    const auto* source = dynamic_cast<const gl::GLImage*>(image_->imageValue());
    if (!source || source->width() < 1 || source->height() < 1) {
      output_->setObject(source ? Ref<Object>(const_cast<gl::GLImage*>(source)) : nullptr, PortType::Image);
      return true;
    }
    const double sw = source->extent().width, sh = source->extent().height;
    const double askW = std::max(1.0, width_->numberValue()), askH = std::max(1.0, height_->numberValue());
    double w = askW, h = askH;
    const uint32_t mode = mode_->indexValue();
    if (mode == 1 || mode == 2) {
      const double factor = mode == 1 ? std::min(askW / sw, askH / sh) : std::max(askW / sw, askH / sh);
      w = sw * factor;
      h = sh * factor;
    }
    const int pw = static_cast<int>(std::clamp(std::round(w), 1.0, 16384.0));
    const int ph = static_cast<int>(std::clamp(std::round(h), 1.0, 16384.0));
    const uint32_t condition = condition_->indexValue();
    const bool larger = pw * double(ph) > sw * sh;
    if ((condition == 1 && larger) || (condition == 2 && !larger) ||
        (pw == source->width() && ph == source->height())) {
      if (output_->objectValue() != source)
        output_->setObject(Ref<Object>(const_cast<gl::GLImage*>(source)), PortType::Image);
      return true;
    }
    if (!resized_ || lastSource_ != source || resized_->width() != pw || resized_->height() != ph) {
      resized_ = make<gl::ResizedImage>(Ref<gl::GLImage>(const_cast<gl::GLImage*>(source)), pw, ph);
      lastSource_ = source;
      output_->setObject(resized_, PortType::Image);
    } else if (output_->objectValue() != resized_.get()) {
      output_->setObject(resized_, PortType::Image);
    }
    return true;
  }

 private:
  InputPort *image_, *mode_, *condition_, *width_, *height_;
  OutputPort* output_;
  Ref<gl::ResizedImage> resized_;
  const void* lastSource_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

// Texturing properties: the same image with mipmapping and a texture transform (translation,
// rotation in degrees and scale of the texture coordinates about the image's centre). The texture
// target input is accepted; every image is a 2D texture here.
class ImageMatrix final : public Patch {
 public:
  explicit ImageMatrix(const PatchDescription& d) : Patch(d) {
    image_ = addInput("inputImage", PortType::Image);
    addIndexInput("inputTarget", 0);
    mipmaps_ = addIndexInput("inputMipmaps", 0);
    translateX_ = addNumberInput("inputTranslateX", 0);
    translateY_ = addNumberInput("inputTranslateY", 0);
    rotate_ = addNumberInput("inputRotate", 0);
    scaleX_ = addNumberInput("inputScaleX", 1);
    scaleY_ = addNumberInput("inputScaleY", 1);
    output_ = addOutput("outputImage", PortType::Image);
  }

  bool execute(RenderContext&, double) override {
    auto* source = const_cast<gl::GLImage*>(dynamic_cast<const gl::GLImage*>(image_->imageValue()));
    if (!source) {
      output_->setObject(nullptr, PortType::Image);
      made_ = nullptr;
      return true;
    }
    gl::ImageSampling s = source->sampling();
    // 0 leaves the image's own choice, 1 turns mipmaps off, 2 on.
    const uint32_t mipmaps = mipmaps_->indexValue();
    if (mipmaps == 1) s.mipmaps = false;
    if (mipmaps >= 2) s.mipmaps = true;
    const double a = rotate_->numberValue() * M_PI / 180.0;
    const double sx = scaleX_->numberValue(), sy = scaleY_->numberValue();
    const double c = std::cos(a), n = std::sin(a);
    // s' = R·S·(s − ½) + ½ + t
    const double m0 = c * sx, m1 = n * sx, m2 = -n * sy, m3 = c * sy;
    const float matrix[6] = {float(m0),
                             float(m1),
                             float(m2),
                             float(m3),
                             float(0.5 - 0.5 * (m0 + m2) + translateX_->numberValue()),
                             float(0.5 - 0.5 * (m1 + m3) + translateY_->numberValue())};
    std::copy(std::begin(matrix), std::end(matrix), s.matrix);
    const bool same = made_ && made_->source() == source && made_->sampling().mipmaps == s.mipmaps &&
                      std::equal(std::begin(matrix), std::end(matrix), made_->sampling().matrix);
    if (!same) {
      if (s.mipmaps == source->sampling().mipmaps && !s.hasMatrix() && !source->sampling().hasMatrix()) {
        // Nothing to change: hand the image on as it is.
        made_ = nullptr;
        if (output_->objectValue() != source) output_->setObject(Ref<Object>(source), PortType::Image);
        return true;
      }
      made_ = make<gl::SampledImage>(Ref<gl::GLImage>(source), s);
      output_->setObject(made_, PortType::Image);
    }
    return true;
  }

 private:
  InputPort *image_, *mipmaps_, *translateX_, *translateY_, *rotate_, *scaleX_, *scaleY_;
  OutputPort* output_;
  Ref<gl::SampledImage> made_;
};

// ---------------------------------------------------------------------------------------------

// The size of an image in pixels (its extent, exactly) and in units of the viewport it is drawn in
// (2 units across).
class ImageDimensions final : public Patch {
 public:
  explicit ImageDimensions(const PatchDescription& d) : Patch(d) {
    image_ = addInput("inputImage", PortType::Image);
    pw_ = addOutput("outputPixelsWide", PortType::Index);
    ph_ = addOutput("outputPixelsHigh", PortType::Index);
    w_ = addOutput("outputWidth", PortType::Number);
    h_ = addOutput("outputHeight", PortType::Number);
    ratio_ = addOutput("outputRatio", PortType::Number);
  }
  bool execute(RenderContext& ctx, double) override {
    const Image* img = image_->imageValue();
    double w = img ? img->extent().width : 0, h = img ? img->extent().height : 0;
    if (!(w > 0 && w < HUGE_VAL) || !(h > 0 && h < HUGE_VAL)) w = h = 0;
    // Inside a render-in-image environment the units are those of the image being drawn.
    const int viewport = ctx.gl ? ctx.gl->viewportWidth() : ctx.viewportWidth;
    const double unit = viewport > 0 ? 2.0 / viewport : 0;
    pw_->setIndex(uint32_t(std::lround(w)));
    ph_->setIndex(uint32_t(std::lround(h)));
    w_->setNumber(w * unit);
    h_->setNumber(h * unit);
    ratio_->setNumber(h > 0 ? w / h : 0);
    return true;
  }

 private:
  InputPort* image_;
  OutputPort *pw_, *ph_, *w_, *h_, *ratio_;
};

// Where an image's extent starts, in pixels and in units: filters and crops move it away from 0,0,
// and compositions that place such an image by its corner read it here.
class ImageOrigin final : public Patch {
 public:
  explicit ImageOrigin(const PatchDescription& d) : Patch(d) {
    image_ = addInput("inputImage", PortType::Image);
    px_ = addOutput("outputPixelsOriginX", PortType::Number);
    py_ = addOutput("outputPixelsOriginY", PortType::Number);
    x_ = addOutput("outputOriginX", PortType::Number);
    y_ = addOutput("outputOriginY", PortType::Number);
  }
  bool execute(RenderContext& ctx, double) override {
    const Image* img = image_->imageValue();
    double x = img ? img->extent().x : 0, y = img ? img->extent().y : 0;
    if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0;  // an infinite generator has no corner
    const int viewport = ctx.gl ? ctx.gl->viewportWidth() : ctx.viewportWidth;
    const double unit = viewport > 0 ? 2.0 / viewport : 0;
    px_->setNumber(x);
    py_->setNumber(y);
    x_->setNumber(x * unit);
    y_->setNumber(y * unit);
    return true;
  }

 private:
  InputPort* image_;
  OutputPort *px_, *py_, *x_, *y_;
};

}  // namespace

namespace {
Ref<Object> imageFromData(const Data& bytes) {
  std::vector<gl::DecodedImage> decoded;
  std::string error;
  if (!gl::decodeImageFile(bytes.bytes(), bytes.length(), {}, &decoded, &error)) {
    logEngine("image input: %s", error.c_str());
    return nullptr;
  }
  return toImage(decoded.front());
}
}  // namespace

void registerImagePatches(PatchRegistry& r) {
  setImageDataDecoder(&imageFromData);
  r.registerClass("QCImageLoader", &makePatch<ImageLoader>);
  r.registerClass("QCImageDownloader", &makePatch<ImageDownloader>);
  r.registerClass("QCImageResize", &makePatch<ImageResize>);
  r.registerClass("QCImageMatrix", &makePatch<ImageMatrix>);
  r.registerClass("QCImageDimensions", &makePatch<ImageDimensions>);
  r.registerClass("QCImageOrigin", &makePatch<ImageOrigin>);
}

}  // namespace vp::engine
