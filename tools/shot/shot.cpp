/*
 * Renders a composition off screen, either to PNG pictures or to a video. runShot reads the
 * source, which is a composition file or a bundle whose package holds one, loads a bundle's
 * plug-ins, builds the composition and can report its classes. It then makes an off-screen OpenGL
 * context, a framebuffer at the chosen size and a renderer, sets inputs given on the command line,
 * and draws each requested time. Video goes through recordVideo and a VideoRecording; pictures are
 * read back, unpremultiplied and written one per time. A first signal stops the loop between
 * frames, and the exit status becomes 128 plus the signal number.
 */
#include "tools/shot/shot.h"

#include <dirent.h>
#include <epoxy/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "engine/engine.h"
#include "engine/gl/framebuffer.h"
#include "engine/gl/image.h"
#include "engine/gl/image_decoding.h"
#include "engine/gl/offscreen_context.h"
#include "engine/gl/png_writer.h"
#include "engine/live/video_capture.h"
#include "foundation/file_io.h"
#include "runner/package/option_keys.h"
#include "runner/package/package_loader.h"
#include "tools/shot/interruption.h"
#include "tools/shot/progress.h"
#include "tools/shot/video_recording.h"

namespace vp::shot {

using foundation::Array;
using foundation::as;
using foundation::Data;
using foundation::Dictionary;
using foundation::Object;
using foundation::Ref;
using foundation::String;

namespace {

// The frame holds premultiplied colour (what the window's compositor takes); a PNG holds straight
// colour, so a half-covered white edge must be written as white at half alpha, not as grey.
void unpremultiply(engine::gl::RgbaImage& picture) {
  // Steps four bytes at a time and stops before a trailing partial pixel.
  for (size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    const unsigned a = picture.pixels[i + 3];
    // Alpha 0 would divide by zero and alpha 255 leaves colour unchanged, so both are skipped.
    if (a == 0 || a == 255) continue;
    // Rounded division: colour 64 at alpha 128 gives (64 × 255 + 64) / 128 = 128. min keeps a
    // colour above its alpha from wrapping past 255.
    for (size_t c = 0; c < 3; ++c)
      picture.pixels[i + c] =
          static_cast<uint8_t>(std::min(255u, (picture.pixels[i + c] * 255u + a / 2) / a));
  }
}

// A plain composition file starts from this size before the width, height and scale options apply;
// a bundle starts from its stored presentation size.
constexpr int kDefaultWidth = 640;
// The longest wait, in seconds, for cameras to deliver before the first frame is drawn again.
constexpr double kCameraWarmUpSeconds = 5;
constexpr int kDefaultHeight = 480;

// stat follows symbolic links, so a link to a bundle folder counts as a directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Adds this patch's class, then recurses into every node under state.nodes, one depth level per
// nesting.
void collectClasses(const Dictionary* patch, std::set<std::string>& out, int depth) {
  // Files nest macros about ten deep; a hostile file must not exhaust the stack.
  if (!patch || depth > 256) return;
  // A class name that is empty or starts with '/' is not collected.
  if (const String* cls = as<String>(patch->objectForKey("class"));
      cls && !cls->str().empty() && cls->str()[0] != '/') {
    // The generic plug-in wrapper stands for the plug-in class its identifier names.
    const String* identifier = as<String>(patch->objectForKey("identifier"));
    if (cls->str() == "QCPlugInPatch" && identifier && !identifier->str().empty())
      out.insert(identifier->str());
    else
      out.insert(cls->str());
  }
  // A patch with no state dictionary, or no nodes array, ends the descent there.
  const Dictionary* state = as<Dictionary>(patch->objectForKey("state"));
  if (!state) return;
  if (const Array* nodes = as<Array>(state->objectForKey("nodes")))
    for (const auto& node : *nodes) collectClasses(as<Dictionary>(node.get()), out, depth + 1);
}

// Case-insensitive, on a copy of the text: "YES" and "On" are true and "Off" is false. Any other
// word leaves *out untouched and returns false.
bool parseBoolean(std::string text, bool* out) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "1" || text == "true" || text == "yes" || text == "on") return *out = true, true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return *out = false, true;
  return false;
}

// The whole text must be a number: "2.5" passes, while "2.5x" and "" fail. "inf", "nan" and
// overflowing values such as "1e999", which strtod turns into infinity, also fail.
bool parseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parseColour(const std::string& text, float rgba[4]) {
  // Alpha is 1 unless the text gives a fourth component.
  rgba[3] = 1.0f;
  if (!text.empty() && text[0] == '#') {
    const std::string hex = text.substr(1);
    if ((hex.size() != 6 && hex.size() != 8) ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    // Each pair of hex digits becomes one component over 255: "#ff8000" gives 1, about 0.502 and
    // 0. Eight digits fill alpha too.
    for (size_t i = 0; i < hex.size() / 2; ++i)
      rgba[i] = std::stoi(hex.substr(i * 2, 2), nullptr, 16) / 255.0f;
    return true;
  }
  // Otherwise the text is read as comma-separated numbers; an empty text splits into one empty
  // part and fails the count check.
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    double v = 0;
    if (!parseNumber(parts[i], &v)) return false;
    // Out-of-range components are clamped rather than refused: "2,0,0" gives red at 1.
    rgba[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
  return true;
}

// Joins the published input names with ", ", or gives "none" when there are none, for the
// unknown-input message.
std::string describeKeys(const Array* keys) {
  std::string list;
  for (const auto& k : *keys) {
    if (!list.empty()) list += ", ";
    list += foundation::stringValue(k.get());
  }
  return list.empty() ? "none" : list;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // getcwd with a null buffer allocates the name, which is freed below; if it fails, the path is
  // returned relative.
  char* here = getcwd(nullptr, 0);
  std::string full = here ? std::string(here) + "/" + path : path;
  free(here);
  return full;
}

// The built-in plug-ins a packed application would load before its composition.
void loadBundlePlugIns(const std::string& bundlePath, std::ostream& err) {
  const std::string folder = bundlePath + "/Contents/PlugIns";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string error;
    // A plug-in that fails to load is reported, and the rest still load.
    if (!engine::loadPlugInBundle(folder + "/" + name, &error))
      err << "vesperplay-shot: plug-in " << name << " not loaded: " << error << "\n";
  }
}

double secondsNow() {
  // Seconds on the steady clock, so progress timing is unaffected by changes to the wall clock.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One frame into the target, from transparent black as the runner's window surface starts, so what
// the composition leaves uncovered stays see-through in a picture (and black in a video).
bool drawFrame(const engine::gl::Framebuffer& target, engine::QCRenderer& renderer, double time,
               const Dictionary* arguments) {
  target.bind();
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  // Depth writes must be on for the depth clear to take effect, and the composition may have left
  // them off.
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // False when the renderer reports the frame incomplete; callers report or count it but keep
  // going.
  return renderer.renderAtTime(time, arguments);
}

// A camera opens on the first frame that asks for it and takes a moment to deliver: one picture cannot
// wait frame by frame as a window does, so the first frame is drawn again once every camera has a
// picture (or has failed, which the log says).
bool drawFirstFrame(const engine::gl::Framebuffer& target, engine::QCRenderer& renderer, double time,
                    const Dictionary* arguments, std::ostream& err) {
  bool drawn = drawFrame(target, renderer, time, arguments);
  // The first draw is what opens any camera, so the running count is checked after it.
  if (engine::live::VideoCapture::runningCount() > 0) {
    if (!engine::live::VideoCapture::waitForFirstFrames(kCameraWarmUpSeconds))
      err << "vesperplay-shot: no camera picture after " << kCameraWarmUpSeconds
          << " s; drawing without it\n";
    // The same time is drawn again, so the picture kept is the second draw's.
    drawn = drawFrame(target, renderer, time, arguments);
  }
  return drawn;
}

VideoFormat videoFormatFor(OutputKind kind) {
  switch (kind) {
    case OutputKind::Mp4:
      return VideoFormat::Mp4;
    case OutputKind::WebM:
      return VideoFormat::WebM;
    // Every other kind maps to GIF; recordVideo is only reached for kinds other than PNG.
    default:
      return VideoFormat::Gif;
  }
}

// The shell's convention for a program ended by a signal.
int interruptedStatus(int signal) { return 128 + signal; }

int recordVideo(const ShotOptions& options, engine::gl::Framebuffer& target, engine::QCRenderer& renderer,
                std::ostream& err) {
  // One frame is recorded for each entry in options.times.
  const int count = static_cast<int>(options.times.size());
  VideoSettings settings;
  settings.format = videoFormatFor(options.kind);
  settings.width = target.width();
  settings.height = target.height();
  settings.fps = options.fps;
  settings.expectedFrames = count;
  std::string error;
  std::unique_ptr<VideoRecording> recording = VideoRecording::start(options.output, settings, &error);
  if (!recording) {
    err << "vesperplay-shot: " << error << "\n";
    return kBadInput;
  }
  const VideoEncoder& encoder = recording->encoder();
  // For odd sizes the encoder's size differs from the framebuffer's; this is reported as a note
  // and recording goes on.
  if (encoder.encodedWidth() != settings.width || encoder.encodedHeight() != settings.height)
    err << "vesperplay-shot: " << videoFormatName(settings.format) << " takes even sizes: " << options.output
        << " is " << encoder.encodedWidth() << "x" << encoder.encodedHeight()
        << ", the last odd column or row left out\n";

  watchForInterruption();
  // The line is rewritten in place only on a terminal, and with --quiet it is never updated.
  ProgressLine progress(err, !options.quiet && isatty(STDERR_FILENO), count, "frame", secondsNow());
  const Ref<Dictionary> arguments = foundation::make<foundation::MutableDictionary>();
  int incomplete = 0;
  double firstIncomplete = 0;
  bool recorded = true;
  // The interruption flag is checked before each frame, so after a signal the frame in hand is
  // still drawn and added.
  for (int i = 0; i < count && !interruptionSignal(); ++i) {
    const bool drawn = i == 0 ? drawFirstFrame(target, renderer, options.times[i], arguments.get(), err)
                              : drawFrame(target, renderer, options.times[i], arguments.get());
    // Only the first incomplete frame's time is kept, for the single summary after the loop.
    if (!drawn && incomplete++ == 0) firstIncomplete = options.times[i];
    // A failed addFrame ends the loop at once; finish below still runs and gives the reason.
    if (!recording->addFrame()) {
      recorded = false;
      break;
    }
    // Progress counts the frames encoded so far, as the recording reports them, not the frames
    // drawn.
    if (!options.quiet) progress.update(recording->framesEncoded(), secondsNow());
  }
  // The signal is read once after the loop and the taken count before finish, so the messages
  // below agree with each other.
  const int signal = interruptionSignal();
  const int64_t taken = recording->framesTaken();
  const bool finished = recording->finish(&error);
  progress.clear();
  if (incomplete)
    err << "vesperplay-shot: " << incomplete << (incomplete == 1 ? " frame" : " frames")
        << " did not render completely (the first at " << firstIncomplete << " s)\n";
  if (!finished || !recorded) {
    // An interruption before any frame was taken leaves nothing written and is reported as an
    // interruption, not as a failure.
    if (signal && taken == 0) {
      err << "vesperplay-shot: interrupted before the first frame; nothing written\n";
      return interruptedStatus(signal);
    }
    // A finish failure shows its own error; an addFrame failure followed by a clean finish only
    // names the output.
    err << "vesperplay-shot: " << (finished ? "cannot record " + options.output : error)
        << "; nothing written\n";
    return kBadInput;
  }
  char length[64];
  // Length in seconds from the frame count: 90 frames at 30 fps give "3.00 s".
  snprintf(length, sizeof length, "%.2f s", static_cast<double>(taken) / options.fps);
  if (signal) {
    char whole[32];
    snprintf(whole, sizeof whole, "%.2f s", static_cast<double>(count) / options.fps);
    err << "vesperplay-shot: interrupted: " << options.output << " holds the first " << taken << " of "
        << count << " frames recorded (" << length << " of " << whole << ")\n";
    // An interrupted but finished video still exits with 128 plus the signal, which sets it apart
    // from a complete one.
    return interruptedStatus(signal);
  }
  if (!options.quiet)
    err << "vesperplay-shot: wrote " << options.output << ": " << taken << " frames at " << options.fps
        << " fps (" << length << "), " << encoder.encodedWidth() << "x" << encoder.encodedHeight() << ", "
        << videoFormatName(settings.format) << " (" << encoder.codecName() << ")\n";
  return kRendered;
}

}  // namespace

bool readSource(const std::string& path, Source* source, std::string* error) {
  // A directory is taken as an application bundle whose package file holds the composition.
  if (isDirectory(path)) {
    const std::string package = runner::packagePathInBundle(path);
    if (!isRegularFile(package)) {
      *error = path + ": not an application bundle (no Contents/Resources/" +
               std::string(runner::kPackageFileName) + ")";
      return false;
    }
    source->composition = runner::readPackageData(package);
    source->isBundle = true;
    source->bundlePath = path;
    // A package that cannot be read, or is empty, is refused here rather than left for the
    // composition parser.
    if (!source->composition || source->composition->length() == 0) {
      *error = package + ": cannot read the composition package";
      return false;
    }
    return true;
  }
  // Only a regular file is read: a FIFO or a device is refused at once instead of waited on.
  auto bytes = foundation::readFile(path);
  if (!bytes) {
    *error = path + ": " + foundation::readErrorText(errno);
    return false;
  }
  source->composition = foundation::make<Data>(std::move(*bytes));
  return true;
}

// Walks the main patch tree and the root patch of each virtual patch definition; the set removes
// duplicates.
std::set<std::string> classesInComposition(const Dictionary* root) {
  std::set<std::string> classes;
  if (!root) return classes;
  collectClasses(as<Dictionary>(root->objectForKey("rootPatch")), classes, 0);
  if (const Dictionary* virtuals = as<Dictionary>(root->objectForKey("virtualPatches")))
    for (const auto& entry : *virtuals)
      if (const Dictionary* definition = as<Dictionary>(entry.value.get()))
        collectClasses(as<Dictionary>(definition->objectForKey("rootPatch")), classes, 0);
  return classes;
}

Ref<Object> inputValueFromText(const std::string& type, const std::string& text, const Array* menu,
                               std::string* error) {
  using foundation::Color;
  using foundation::Number;
  double number = 0;
  if (type == engine::QCPortTypeNumber) {
    if (parseNumber(text, &number)) return Number::withDouble(number);
    *error = "'" + text + "' is not a number";
  } else if (type == engine::QCPortTypeIndex) {
    // Whole numbers from 0 to 4294967295 are taken as the index itself: "3" and "3.0" give 3.
    // Because the number is tried first, it wins over a menu item with the same text.
    if (parseNumber(text, &number) && number >= 0 && number == std::floor(number) && number <= 4294967295.0)
      return Number::withInteger(static_cast<int64_t>(number));
    // Otherwise a menu item whose text matches exactly gives its position: in a menu of "Low" and
    // "High", "High" gives 1.
    if (menu)
      for (size_t i = 0; i < menu->count(); ++i)
        if (foundation::stringValue(menu->objectAtIndex(i)) == text)
          return Number::withInteger(static_cast<int64_t>(i));
    *error = "'" + text + "' is not an index (a whole number from 0" + (menu ? ", or a menu item" : "") + ")";
  } else if (type == engine::QCPortTypeBoolean) {
    bool b = false;
    if (parseBoolean(text, &b)) return Number::withBool(b);
    *error = "'" + text + "' is not true or false";
  } else if (type == engine::QCPortTypeString) {
    return String::with(text);
  } else if (type == engine::QCPortTypeColor) {
    float c[4];
    if (parseColour(text, c)) return Color::withRGBA(c[0], c[1], c[2], c[3]);
    *error = "'" + text + "' is not a colour (r,g,b[,a] from 0 to 1, or #rrggbb[aa])";
  } else if (type == engine::QCPortTypeImage) {
    std::ifstream in(text, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<engine::gl::DecodedImage> decoded;
    std::string readError;
    // Only a failed stream that yielded no bytes counts as a read error; an errno of 0 is reported
    // as no such file.
    if (!in && bytes.empty()) {
      *error = text + ": " + std::strerror(errno ? errno : ENOENT);
    } else if (engine::gl::decodeImageFile(bytes.data(), bytes.size(), {}, &decoded, &readError)) {
      // Only the first decoded image is used.
      engine::gl::DecodedImage& first = decoded.front();
      if (auto image =
              engine::gl::PixelImage::fromPremultiplied(first.width, first.height, std::move(first.pixels)))
        return image;
      *error = "'" + text + "' is not a usable picture";
    } else {
      *error = text + ": " + readError;
    }
  } else if (type == engine::QCPortTypeVirtual || type.empty()) {
    // An untyped or virtual input takes a number when the text parses as one, and otherwise the
    // text itself.
    if (parseNumber(text, &number)) return Number::withDouble(number);
    return String::with(text);
  } else {
    *error = "an input of type " + type + " cannot be set from the command line";
  }
  // A null result always comes with *error filled.
  return nullptr;
}

int runShot(const ShotOptions& options, std::ostream& out, std::ostream& err) {
  auto failWith = [&](int status, const std::string& message) {
    err << "vesperplay-shot: " << message << "\n";
    return status;
  };

  Source source;
  std::string error;
  // Each early failure prints one message and returns its status before anything is drawn.
  if (!readSource(options.source, &source, &error)) return failWith(kNotLoadable, error);

  // Runtime classes are registered before any plug-in loads and before the composition is built.
  engine::registerRuntimeClasses();
  if (source.isBundle) loadBundlePlugIns(source.bundlePath, err);

  Ref<engine::QCComposition> composition =
      engine::QCComposition::compositionWithData(source.composition.get());
  if (!composition) return failWith(kNotLoadable, options.source + ": not a composition");

  if (options.report) {
    // The set holds the classes found in the patch trees; unknown names are added so the total
    // below covers both.
    std::set<std::string> all = classesInComposition(composition->rootDictionary());
    const Ref<Array> unknown = composition->unknownClassNames();
    // Grouped by what would make them play: a plug-in, or the engine itself.
    size_t counts[5] = {0, 0, 0, 0, 0};
    for (const auto& name : *unknown) {
      const std::string text = foundation::stringValue(name.get());
      all.insert(text);
      const engine::UnknownClassKind kind = engine::classifyUnknownClass(text);
      // The counts array is indexed by the kind's value, five kinds wide.
      counts[static_cast<int>(kind)]++;
      out << "unknown " << engine::unknownClassKindName(kind) << " class " << text << "\n";
    }
    // Known is the total less the unknown names: 40 classes with 3 unknown gives 37 known.
    out << "classes: " << all.size() - unknown->count() << " known, " << unknown->count() << " unknown\n";
    if (unknown->count()) {
      using K = engine::UnknownClassKind;
      out << "unknown classes: " << counts[int(K::Stock)] << " stock the engine lacks, "
          << counts[int(K::ThirdParty)]
          << " third-party plug-ins (they play when their Linux plug-in is installed), "
          << counts[int(K::LiveDevice)] << " live capture devices, " << counts[int(K::GPUCompute)]
          << " GPU compute, " << counts[int(K::VirtualPatch)] << " undefined virtual patches\n";
    }
    out.flush();
    // A report with no output file ends here, before any OpenGL context is made.
    if (options.output.empty()) return kRendered;
  }

  int width = kDefaultWidth, height = kDefaultHeight;
  // A bundle starts from its stored window size and a plain file from 640 × 480; --width and
  // --height then override either one.
  if (source.isBundle) {
    const runner::PresentationOptions presentation =
        runner::PresentationOptions::fromRootDictionary(composition->rootDictionary());
    width = static_cast<int>(std::lround(presentation.width));
    height = static_cast<int>(std::lround(presentation.height));
  }
  if (options.width) width = *options.width;
  if (options.height) height = *options.height;
  // A display of that density has as many more pixels for the same window.
  width = static_cast<int>(std::lround(width * options.scale));
  height = static_cast<int>(std::lround(height * options.scale));

  std::unique_ptr<engine::gl::OffscreenContext> context = engine::gl::OffscreenContext::create(&error);
  if (!context) return failWith(kNoOpenGL, "no off-screen OpenGL: " + error);
  if (!context->makeCurrent())
    return failWith(kNoOpenGL, "cannot make the off-screen OpenGL context current");

  // The inner scope destroys the framebuffer and the renderer before the context is released
  // below.
  int status = kRendered;
  {
    engine::gl::Framebuffer target;
    if (!target.create(width, height, &error))
      return failWith(kBadInput, "cannot render at that size: " + error);

    Ref<engine::QCRenderer> renderer =
        engine::QCRenderer::rendererWithContext(context->nativeHandle(), nullptr, nullptr, composition.get());
    if (!renderer) return failWith(kNotLoadable, options.source + ": the patch graph cannot be built");
    // Viewport and pixel scale are set before any input or frame, to match the scaled framebuffer.
    renderer->setViewportSize(width, height);
    renderer->setPixelScale(options.scale);
    // Relative paths in the composition (image files) are read from beside it, as the runner
    // arranges for a bundle's Resources folder.
    if (foundation::MutableDictionary* userInfo = renderer->patch()->userInfo()) {
      auto rendererOptions = foundation::make<foundation::MutableDictionary>();
      // For a bundle the URL names the package file inside it; for a plain file it is the source
      // path, made absolute.
      const std::string location =
          source.isBundle ? runner::packagePathInBundle(source.bundlePath) : options.source;
      rendererOptions->setObject(foundation::URL::fileURLWithPath(absolutePath(location)), "compositionURL");
      userInfo->setObject(rendererOptions, engine::QCRendererOptionsKey);
    }

    if (!options.inputs.empty()) {
      const Ref<Array> keys = renderer->inputKeys();
      const Ref<Dictionary> attributes = renderer->attributes();
      for (const InputAssignment& input : options.inputs) {
        // Keys are compared as strings; an unknown key stops the run and lists the published
        // inputs.
        const bool published = std::any_of(keys->begin(), keys->end(), [&](const Ref<Object>& k) {
          return foundation::stringValue(k.get()) == input.key;
        });
        if (!published)
          return failWith(
              kBadInput, "no published input '" + input.key + "' (inputs: " + describeKeys(keys.get()) + ")");
        const Dictionary* portAttributes =
            attributes ? as<Dictionary>(attributes->objectForKey(input.key)) : nullptr;
        // A port with no attributes or no type gets an empty type, which accepts a number or text.
        const std::string type =
            portAttributes
                ? foundation::stringValue(portAttributes->objectForKey(engine::QCPortAttributeTypeKey))
                : "";
        const Array* menu = portAttributes
                                ? as<Array>(portAttributes->objectForKey(engine::QCPortAttributeMenuItemsKey))
                                : nullptr;
        Ref<Object> value = inputValueFromText(type, input.text, menu, &error);
        // The first bad value stops the run before anything is drawn.
        if (!value) return failWith(kBadInput, "--input " + input.key + ": " + error);
        if (!renderer->setValueForInputKey(value.get(), input.key))
          return failWith(kBadInput, "--input " + input.key + ": the composition refused the value");
      }
    }

    if (options.kind != OutputKind::Png) {
      status = recordVideo(options, target, *renderer, err);
    } else {
      const Ref<Dictionary> arguments = foundation::make<foundation::MutableDictionary>();
      const int count = static_cast<int>(options.times.size());
      // With a single picture no handler is installed, so Ctrl+C ends the program at once as
      // usual.
      if (count > 1) watchForInterruption();
      // The progress line is made even for one picture, but it is only updated when there are
      // several and --quiet is off.
      ProgressLine progress(err, isatty(STDERR_FILENO), count, "picture", secondsNow());
      engine::gl::RgbaImage picture;
      int written = 0;
      // The loop stops on the first read or write failure as well as on a signal.
      for (int i = 0; i < count && status == kRendered && !interruptionSignal(); ++i) {
        const bool drawn = i == 0 ? drawFirstFrame(target, *renderer, options.times[i], arguments.get(), err)
                                  : drawFrame(target, *renderer, options.times[i], arguments.get());
        if (!drawn)
          err << "vesperplay-shot: the frame at " << options.times[i] << " s did not render completely\n";
        // glFinish makes the frame complete before its pixels are read.
        glFinish();
        const std::string path = numberedOutputPath(options.output, i, count);
        if (!target.readPixels(&picture)) {
          status = failWith(kNoOpenGL, "cannot read the picture back from OpenGL");
        } else if (unpremultiply(picture); !engine::gl::writePng(path, picture, &error)) {
          status = failWith(kBadInput, error);
        } else {
          ++written;
        }
        if (count > 1 && !options.quiet) progress.update(written, secondsNow());
      }
      progress.clear();
      // The interruption message appears only when no failure came first and some pictures were
      // not written.
      if (const int signal = interruptionSignal(); signal && status == kRendered && written < count) {
        err << "vesperplay-shot: interrupted: " << written << " of " << count << " pictures written\n";
        status = interruptedStatus(signal);
      }
    }
    // The renderer's GL objects go while the context is still current.
    renderer = nullptr;
  }
  // Released only after the framebuffer and renderer above are gone.
  context->release();
  return status;
}

}  // namespace vp::shot
