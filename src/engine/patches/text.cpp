// Text: the text image (QCTextImage), a string drawn in a font as an image for the drawing patches.
//
// Sizes are in composition units (the viewport is 2 units wide) unless the node is set to manual
// layout, where the glyph size is in points and the width and height in pixels; either way the
// outputs give the image's size in units. Text is only laid out again when its string or style
// changed, and recent results are kept, so that an iterator drawing its labels lays each out once.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/gl/image.h"
#include "engine/gl/state.h"
#include "engine/patch.h"
#include "engine/text/text_renderer.h"
#include "foundation/log.h"

namespace vp::engine {
namespace {

using text::Alignment;
using text::RenderedText;
using text::TextRenderer;
using text::TextStyle;

// The width text is measured against when nothing says how wide the destination is.
constexpr int kFallbackViewportWidth = 640;

Alignment alignmentFromState(const Dictionary* state, std::string_view key) {
  const std::string value = stateString(state, key, "Normal");
  return value == "Centered" ? Alignment::Centered : value == "Opposite" ? Alignment::Opposite : Alignment::Normal;
}

class TextImagePatch final : public Patch {
 public:
  explicit TextImagePatch(const PatchDescription& d) : Patch(d) {
    manualLayout_ = stateBool(state(), "manualLayout", false);
    string_ = addStringInput("inputString", "");
    fontName_ = addStringInput("inputFontName", stateString(state(), "fontName", "LucidaGrande"));
    glyphSize_ = addNumberInput("inputGlyphSize", stateNumber(state(), "fontSize", manualLayout_ ? 24.0 : 0.1));
    leading_ = addNumberInput("inputLeading", 0);
    kerning_ = addNumberInput("inputKerning", 0);
    // Manual layout keeps the image's pixel size in the node; otherwise 0 fits the image to the text.
    width_ = addNumberInput("inputWidth", manualLayout_ ? stateNumber(state(), "width", 0) : 0);
    height_ = addNumberInput("inputHeight", manualLayout_ ? stateNumber(state(), "height", 0) : 0);
    image_ = addOutput("outputImage", PortType::Image);
    outputWidth_ = addOutput("outputWidth", PortType::Number);
    outputHeight_ = addOutput("outputHeight", PortType::Number);
    style_.horizontal = alignmentFromState(state(), "horizontalAlignment");
    style_.vertical = alignmentFromState(state(), "verticalAlignment");
    // Reserved up front so that pointers to entries stay valid as the cache fills.
    entries_.reserve(kMaxEntries);
  }

  bool execute(RenderContext& ctx, double) override {
    int viewportWidth = ctx.gl ? ctx.gl->viewportWidth() : ctx.viewportWidth;
    if (viewportWidth <= 0) viewportWidth = ctx.viewportWidth > 0 ? ctx.viewportWidth : kFallbackViewportWidth;
    const double unitsPerPixel = 2.0 / viewportWidth;
    // Pixels per input length: points are as many pixels as the display's scale says.
    const double pixelsPerLength = manualLayout_ ? (ctx.pixelScale > 0 ? ctx.pixelScale : 1.0) : 1.0 / unitsPerPixel;

    const String* fontName = fontName_->stringObject();
    const std::string_view font = fontName ? fontName->view() : std::string_view();
    if (style_.fontName != font) style_.fontName.assign(font);
    style_.size = glyphSize_->numberValue() * pixelsPerLength;
    style_.leading = leading_->numberValue() * pixelsPerLength;
    style_.kerning = kerning_->numberValue() * pixelsPerLength;
    style_.width = width_->numberValue() * pixelsPerLength;
    style_.height = height_->numberValue() * pixelsPerLength;
    const String* string = string_->stringObject();
    const std::string_view text = string ? string->view() : std::string_view();

    Entry* entry = current_;
    if (!entry || !entry->matches(text, style_)) {
      // Strings carry their hash, so looking through the recent texts costs no hashing.
      textHash_ = string ? string->hash() : std::hash<std::string_view>{}(text);
      entry = find(text);
      if (!entry) {
        entry = produce(text);
        if (!entry) return false;
      }
      current_ = entry;
      image_->setObject(entry->image, PortType::Image);
    }
    entry->lastUse = ++uses_;
    outputWidth_->setNumber(entry->width * unitsPerPixel);
    outputHeight_->setNumber(entry->height * unitsPerPixel);
    return true;
  }

 private:
  // A string drawn in a style, with what the composition sees of it.
  struct Entry {
    std::string text;
    size_t textHash = 0;
    TextStyle style;
    Ref<Object> image;
    double width = 0, height = 0;  // pixels at full density
    size_t bytes = 0;
    uint64_t lastUse = 0;

    bool matches(std::string_view t, const TextStyle& s) const { return image && text == t && style == s; }
  };

  // Enough for the labels an iterator draws in a frame; a look-up compares hashes first.
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kMaxCachedBytes = 32u << 20;

  Entry* find(std::string_view text) {
    for (Entry& e : entries_)
      if (e.textHash == textHash_ && e.matches(text, style_)) return &e;
    return nullptr;
  }

  Entry* produce(std::string_view text) {
    if (!renderer_.render(text, style_, &rendered_)) {
      if (!reportedFailure_) {
        reportedFailure_ = true;
        foundation::logMessage("Vesperplay: text image '" + key() + "' could not be drawn (" +
                               std::to_string(rendered_.pixelsWide) + "x" + std::to_string(rendered_.pixelsHigh) +
                               " pixels)");
      }
    }
    const size_t bytes = rendered_.pixels.size();
    // The renderer's buffer goes to the image, which the cache uploads once per context.
    Ref<Image> image =
        gl::PixelImage::fromPremultiplied(rendered_.pixelsWide, rendered_.pixelsHigh, std::move(rendered_.pixels));
    if (!image) return nullptr;
    Entry* slot = slotFor(bytes);
    slot->text.assign(text);
    slot->textHash = textHash_;
    slot->style = style_;
    slot->image = std::move(image);
    slot->width = rendered_.width;
    slot->height = rendered_.height;
    slot->bytes = bytes;
    return slot;
  }

  // A free entry, or the least recently used one; entries beyond the byte budget are dropped first.
  Entry* slotFor(size_t bytes) {
    size_t total = bytes;
    for (const Entry& e : entries_) total += e.bytes;
    while (total > kMaxCachedBytes) {
      Entry* oldest = nullptr;
      for (Entry& e : entries_)
        if (e.image && &e != current_ && (!oldest || e.lastUse < oldest->lastUse)) oldest = &e;
      if (!oldest) break;
      total -= oldest->bytes;
      oldest->image = nullptr;
      oldest->bytes = 0;
    }
    for (Entry& e : entries_)
      if (!e.image) return &e;
    if (entries_.size() < kMaxEntries) return &entries_.emplace_back();
    Entry* oldest = &entries_.front();
    for (Entry& e : entries_)
      if (e.lastUse < oldest->lastUse) oldest = &e;
    if (oldest == current_) current_ = nullptr;
    return oldest;
  }

  bool manualLayout_;
  InputPort *string_, *fontName_, *glyphSize_, *leading_, *kerning_, *width_, *height_;
  OutputPort *image_, *outputWidth_, *outputHeight_;
  TextStyle style_;  // the current inputs, in pixels
  TextRenderer renderer_;
  RenderedText rendered_;
  std::vector<Entry> entries_;
  Entry* current_ = nullptr;  // the entry on the outputs
  uint64_t uses_ = 0;
  size_t textHash_ = 0;  // of the text being looked up
  bool reportedFailure_ = false;
};

}  // namespace

void registerTextPatches(PatchRegistry& r) { r.registerClass("QCTextImage", &makePatch<TextImagePatch>); }

}  // namespace vp::engine
