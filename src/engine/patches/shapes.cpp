// More drawing patches: the background gradient and plasma, the quadric shapes (cylinder, cone, disk,
// sphere), the teapot, poly-lines through a structure of points, and the frame-rate display. Like the other
// drawing patches they draw in the composition coordinate system through the matrix stack, except
// the gradient and the frame-rate display, which cover the viewport and sit in its corner whatever
// the transformation.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/gl/mesh.h"
#include "engine/gl/shader.h"
#include "engine/internal.h"
#include "engine/patch.h"
#include "engine/patches/drawing_support.h"

namespace vp::engine {

namespace {

using namespace drawing;

// Loads identity matrices so that drawing happens in normalised device coordinates, and restores
// the caller's matrices when it goes out of scope.
class DeviceCoordinates {
 public:
  DeviceCoordinates() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
  }
  ~DeviceCoordinates() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
  }
  DeviceCoordinates(const DeviceCoordinates&) = delete;
  DeviceCoordinates& operator=(const DeviceCoordinates&) = delete;
};

// ---------------------------------------------------------------------------------------------

// Fills the whole viewport with a gradient through N colours ("numberOfPoints", 2…16): colour 1 at
// the bottom (or the left), colour N at the top (or the right), the ones between at their
// positions (0…1). It is a background: it clears the depth buffer afterwards unless told not to.
class GradientPatch final : public DrawingPatch {
 public:
  static constexpr int kMaxPoints = 16;

  explicit GradientPatch(const PatchDescription& d) : DrawingPatch(d) {
    count_ = static_cast<int>(std::clamp<int64_t>(stateInteger(state(), "numberOfPoints", 3), 2, kMaxPoints));
    static const RGBA kDefaults[3] = {{0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}};
    for (int i = 0; i < count_; ++i) {
      const std::string n = std::to_string(i + 1);
      colours_[i] = addColorInput("inputColor" + n, count_ == 3 ? kDefaults[i] : (i == 0 ? kBlack : kWhite));
      if (i > 0 && i < count_ - 1)
        positions_[i] = addNumberInput("inputPosition" + n, double(i) / (count_ - 1));
    }
    direction_ = addIndexInput("inputDirection", 0);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Replace));
    clearDepth_ = stateBool(state(), "clearDepthBuffer", true);
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const bool horizontal = direction_->indexValue() == 1;
    std::array<gl::ColouredVertex, kMaxPoints * 2> strip;
    double previous = 0;
    for (int i = 0; i < count_; ++i) {
      // Stops keep their order: one placed before the previous one sits on it.
      double at = i == 0 ? 0.0 : i == count_ - 1 ? 1.0 : positions_[i]->numberValue();
      at = std::isnan(at) ? previous : std::clamp(at, previous, 1.0);
      previous = at;
      const float along = float(at * 2 - 1);
      const RGBA c = colours_[i]->colorValue();
      for (int side = 0; side < 2; ++side) {
        const float across = side ? 1.0f : -1.0f;
        gl::ColouredVertex& v = strip[static_cast<size_t>(i * 2 + side)];
        v = {{horizontal ? along : across, horizontal ? across : along, 0}, {c.r, c.g, c.b, c.a}};
      }
    }
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Replace));
    gl::applyDepthMode(gl::DepthMode::None);
    gl::applyCullMode(gl::CullMode::None);
    {
      DeviceCoordinates device;
      gl::drawColouredVertices(GL_TRIANGLE_STRIP, std::span(strip.data(), static_cast<size_t>(count_ * 2)));
    }
    if (clearDepth_) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    return true;
  }

 private:
  int count_;
  InputPort* colours_[kMaxPoints] = {};
  InputPort* positions_[kMaxPoints] = {};
  InputPort *direction_, *blending_;
  bool clearDepth_;
};

// ---------------------------------------------------------------------------------------------

// A moving plasma of colours over the whole viewport, tinted by the patch's colour and, with an image,
// multiplying the image seen through a gently rippling lens. "inputSpeed" is in cycles per second and
// "inputScale" zooms the pattern. Like the gradient it is a background and clears the depth buffer.
class PsychedelicPatch final : public DrawingPatch {
 public:
  explicit PsychedelicPatch(const PatchDescription& d) : DrawingPatch(d) {
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    scale_ = addNumberInput("inputScale", 1);
    speed_ = addNumberInput("inputSpeed", 0.1);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Replace));
    clearDepth_ = stateBool(state(), "clearDepthBuffer", true);
  }

  bool execute(RenderContext& ctx, double time) override {
    if (!canDraw(ctx)) return true;
    if (!built_) build();
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Replace));
    gl::applyDepthMode(gl::DepthMode::None);
    gl::applyCullMode(gl::CullMode::None);
    const RGBA c = colour_->colorValue();
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    const bool textured = gl::bindImage(*ctx.gl, image_->imageValue());
    if (program_.valid()) {
      program_.use();
      glUniform1f(phase_, static_cast<float>(std::fmod(time * speed_->numberValue(), 1000.0) * 2 * M_PI));
      glUniform1f(zoom_, static_cast<float>(scale_->numberValue()));
      glUniform1f(aspect_,
                  static_cast<float>(ctx.gl->viewportWidth()) / std::max(1, ctx.gl->viewportHeight()));
      glUniform1i(hasImage_, textured ? 1 : 0);
      glUniform1i(sampler_, 0);
    }
    const gl::ColouredVertex quad[4] = {{{-1, -1, 0}, {c.r, c.g, c.b, c.a}},
                                        {{1, -1, 0}, {c.r, c.g, c.b, c.a}},
                                        {{-1, 1, 0}, {c.r, c.g, c.b, c.a}},
                                        {{1, 1, 0}, {c.r, c.g, c.b, c.a}}};
    {
      DeviceCoordinates device;
      gl::drawColouredVertices(GL_TRIANGLE_STRIP, quad);
    }
    glUseProgram(static_cast<GLuint>(previous));
    if (textured) gl::unbindImage(*ctx.gl);
    if (clearDepth_) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    return true;
  }

 private:
  void build() {
    built_ = true;
    static const char* const kVertex =
        "#version 120\n"
        "varying vec2 place;\n"
        "void main() { place = gl_Vertex.xy; gl_FrontColor = gl_Color; gl_Position = gl_Vertex; }\n";
    static const char* const kFragment =
        "#version 120\n"
        "uniform float phase, zoom, aspect;\n"
        "uniform bool hasImage;\n"
        "uniform sampler2D image;\n"
        "varying vec2 place;\n"
        "void main() {\n"
        "  vec2 p = place * vec2(aspect, 1.0) * 2.0 * zoom;\n"
        "  float a = sin(p.x * 3.0 + phase) + sin(p.y * 4.0 - phase * 1.3) + sin((p.x + p.y) * 2.5 + phase * "
        "0.7)\n"
        "          + sin(length(p) * 5.0 - phase * 2.0);\n"
        "  vec3 c = 0.5 + 0.5 * cos(6.2831853 * (a * 0.25 + vec3(0.0, 0.33, 0.67)));\n"
        "  vec2 uv = place * 0.5 + 0.5 + 0.03 * vec2(sin(a * 3.0), cos(a * 3.0));\n"
        // The texture matrix maps 0…1 onto the image's extent inside its texture. The image's
        // premultiplied colour darkens the pattern, which stays straight (and blends so).
        "  if (hasImage) c *= texture2D(image, (gl_TextureMatrix[0] * vec4(uv, 0.0, 1.0)).xy).rgb;\n"
        "  gl_FragColor = vec4(c, 1.0) * gl_Color;\n"
        "}\n";
    std::string log;
    if (!program_.build(kVertex, kFragment, &log)) {
      logEngine("psychedelic patch \"%s\": its shader does not build, drawing its colour alone: %s",
                key().c_str(), log.c_str());
      return;
    }
    phase_ = program_.uniformLocation("phase");
    zoom_ = program_.uniformLocation("zoom");
    aspect_ = program_.uniformLocation("aspect");
    hasImage_ = program_.uniformLocation("hasImage");
    sampler_ = program_.uniformLocation("image");
  }

  InputPort *colour_, *image_, *scale_, *speed_, *blending_;
  bool clearDepth_;
  bool built_ = false;
  gl::ShaderProgram program_;
  int phase_ = -1, zoom_ = -1, aspect_ = -1, hasImage_ = -1, sampler_ = -1;
};

// ---------------------------------------------------------------------------------------------

// The quadric shapes, chosen by the node's identifier: "cylinder" (a frustum from the base radius at
// Z = 0 to the top radius at Z = height; a top of 0 makes a cone), "cone", "disk" (a ring in the XY
// plane from an inner to an outer radius) and "sphere". The shape is rebuilt only when its
// dimensions change.
class QuadricPatch final : public DrawingPatch {
 public:
  enum class Shape { Cylinder, Cone, Disk, Sphere };

  explicit QuadricPatch(const PatchDescription& d) : DrawingPatch(d) {
    const std::string& id = identifier();
    shape_ = id == "cone"     ? Shape::Cone
             : id == "disk"   ? Shape::Disk
             : id == "sphere" ? Shape::Sphere
                              : Shape::Cylinder;
    place_ = addPlacement();
    switch (shape_) {
      case Shape::Cylinder:
        base_ = addNumberInput("inputBase", 0.5);
        top_ = addNumberInput("inputTop", 0.5);
        height_ = addNumberInput("inputHeight", 1);
        break;
      case Shape::Cone:
        base_ = addNumberInput("inputBase", 0.5);
        height_ = addNumberInput("inputHeight", 1);
        break;
      case Shape::Disk:
        base_ = addNumberInput("inputOuterRadius", 0.5);
        top_ = addNumberInput("inputInnerRadius", 0);
        break;
      case Shape::Sphere:
        base_ = addNumberInput("inputRadius", 0.5);
        break;
    }
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    modes_ = addDrawModes(gl::BlendMode::Replace, gl::DepthMode::ReadWrite, gl::CullMode::Back);
    stacks_ = static_cast<int>(std::clamp<int64_t>(stateInteger(state(), "stacks", 8), 1, 256));
    slices_ = static_cast<int>(std::clamp<int64_t>(stateInteger(state(), "slices", 24), 3, 256));
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const float base = float(base_->numberValue());
    const float top = top_ ? float(top_->numberValue()) : 0.0f;
    const float height = height_ ? float(height_->numberValue()) : 0.0f;
    if (!std::isfinite(base) || !std::isfinite(top) || !std::isfinite(height)) return true;
    const bool textured = bindImageAndColour(ctx, image_, colour_->colorValue());
    modes_.apply(textured);
    glPushMatrix();
    place_.apply();
    if (shape_ == Shape::Sphere) {
      glScalef(2 * base, 2 * base, 2 * base);
      ctx.gl->sphere(std::max(2, stacks_), slices_).draw();
    } else {
      if (vertices_.empty() || base != built_[0] || top != built_[1] || height != built_[2]) {
        if (shape_ == Shape::Disk)
          gl::writeDisk(vertices_, top, base, slices_, stacks_);
        else
          gl::writeFrustum(vertices_, base, top, height, slices_, stacks_);
        built_[0] = base, built_[1] = top, built_[2] = height;
      }
      gl::drawVertices(vertices_);
    }
    if (textured) gl::unbindImage(*ctx.gl);
    glPopMatrix();
    return true;
  }

 private:
  Shape shape_;
  Placement place_;
  InputPort *base_ = nullptr, *top_ = nullptr, *height_ = nullptr, *colour_, *image_;
  DrawModes modes_;
  int stacks_, slices_;
  std::vector<gl::Vertex> vertices_;
  float built_[3] = {0, 0, 0};
};

// ---------------------------------------------------------------------------------------------

// The classic teapot: one unit wide at scale 1, centred on its position, spout towards +X.
class TeapotPatch final : public DrawingPatch {
 public:
  explicit TeapotPatch(const PatchDescription& d) : DrawingPatch(d) {
    place_ = addPlacement();
    scale_ = addNumberInput("inputScale", 1);
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    modes_ = addDrawModes(gl::BlendMode::Replace, gl::DepthMode::ReadWrite, gl::CullMode::Back);
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const bool textured = bindImageAndColour(ctx, image_, colour_->colorValue());
    modes_.apply(textured);
    glPushMatrix();
    place_.apply();
    const double scale = scale_->numberValue();
    glScaled(scale, scale, scale);
    ctx.gl->teapot().draw();
    if (textured) gl::unbindImage(*ctx.gl);
    glPopMatrix();
    return true;
  }

 private:
  Placement place_;
  InputPort *scale_, *colour_, *image_;
  DrawModes modes_;
};

// ---------------------------------------------------------------------------------------------

// Lines through the points of a structure, each point a structure of X, Y and optional Z (by those
// keys or in that order). Mode 0 joins them into one line, 1 draws separate segments from pairs of
// points, 2 closes the line into a loop.
class LinesPatch final : public DrawingPatch {
 public:
  static constexpr size_t kMaxPoints = 65536;

  explicit LinesPatch(const PatchDescription& d) : DrawingPatch(d) {
    points_ = addInput("inputPoints", PortType::Structure);
    colour_ = addColorInput("inputColor", kWhite);
    width_ = addNumberInput("inputLineWidth", 1);
    mode_ = addIndexInput("inputMode", 0);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Over));
    depth_ = addIndexInput("inputZBuffer", static_cast<uint32_t>(gl::DepthMode::None));
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    if (points_->changed() || vertices_.empty()) readPoints();
    const double width = width_->numberValue();
    if (vertices_.size() < 2 || !(width > 0)) return true;
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Over));
    gl::applyDepthMode(gl::depthModeFromIndex(indexOf(depth_), gl::DepthMode::None));
    gl::applyCullMode(gl::CullMode::None);
    const RGBA c = colour_->colorValue();
    for (gl::ColouredVertex& v : vertices_)
      v.colour[0] = c.r, v.colour[1] = c.g, v.colour[2] = c.b, v.colour[3] = c.a;
    const uint32_t mode = mode_->indexValue();
    glLineWidth(static_cast<float>(width));
    gl::drawColouredVertices(mode == 1 ? GL_LINES : mode == 2 ? GL_LINE_LOOP : GL_LINE_STRIP, vertices_);
    glLineWidth(1.0f);
    return true;
  }

 private:
  static float component(const Object* point, const char* key, size_t index) {
    if (auto* d = foundation::as<Dictionary>(point)) {
      if (const Object* v = d->objectForKey(key)) return foundation::floatValue(v);
      if (const Object* v = d->objectForKey(std::string(1, char(key[0] + ('a' - 'A')))))
        return foundation::floatValue(v);
      // Fall back to the n-th entry of a dictionary keyed by position.
      if (index < d->count()) return foundation::floatValue(d->entries()[index].value.get());
      return 0;
    }
    if (auto* a = foundation::as<Array>(point))
      return index < a->count() ? foundation::floatValue(a->objectAtIndex(index)) : 0;
    return 0;
  }

  // Points change only when the structure does, so this runs off the per-frame path.
  void readPoints() {
    vertices_.clear();
    auto add = [&](const Object* point) {
      if (vertices_.size() >= kMaxPoints) return;
      vertices_.push_back(
          {{component(point, "X", 0), component(point, "Y", 1), component(point, "Z", 2)}, {1, 1, 1, 1}});
    };
    if (auto* a = points_->arrayValue()) {
      for (const auto& item : a->items()) add(item.get());
    } else if (auto* d = points_->dictionaryValue()) {
      for (const auto& e : d->entries()) add(e.value.get());
    }
  }

  InputPort *points_, *colour_, *width_, *mode_, *blending_, *depth_;
  std::vector<gl::ColouredVertex> vertices_;
};

// ---------------------------------------------------------------------------------------------

// The frame rate, measured from the composition time of the last frames, written in the top-left
// corner of the viewport in a small built-in pixel font on a dark plate. It is drawn over the
// finished frame, so that layers after it (a clear, a full-screen picture) do not hide the readout.
class FPSDisplayPatch final : public DrawingPatch, private gl::Overlay {
 public:
  static constexpr int kHistory = 32;
  static constexpr int kMaxCharacters = 12;
  static constexpr int kGlyphWidth = 5, kGlyphHeight = 7;
  // Two triangles per lit font pixel and for the plate.
  static constexpr size_t kMaxVertices = (kMaxCharacters * kGlyphWidth * kGlyphHeight + 1) * 6;

  explicit FPSDisplayPatch(const PatchDescription& d) : DrawingPatch(d) { addIndexInput("inputMode", 0); }

  void reset() override {
    DrawingPatch::reset();
    count_ = 0;
    next_ = 0;
  }

  // Frames per second over the remembered frames; 0 until two frames with time between them.
  double framesPerSecond() const {
    if (count_ < 2) return 0;
    const double newest = times_[(next_ + kHistory - 1) % kHistory];
    const double oldest = times_[(next_ + kHistory - count_) % kHistory];
    return newest > oldest ? (count_ - 1) / (newest - oldest) : 0;
  }

  bool execute(RenderContext& ctx, double) override {
    // Once per rendered frame, even when an iterator runs this patch several times.
    if (ctx.frame != lastFrame_) {
      lastFrame_ = ctx.frame;
      const double now = ctx.compositionTime;
      if (count_ > 0 && now < times_[(next_ + kHistory - 1) % kHistory])
        count_ = 0;  // time went back: start over
      times_[next_] = now;
      next_ = (next_ + 1) % kHistory;
      count_ = std::min(count_ + 1, kHistory);
      if (canDraw(ctx)) ctx.gl->addOverlay(this);
    }
    return true;
  }

  void drawOverlay(int width, int height) override {
    char text[kMaxCharacters + 1];
    // Until two frames have been seen there is no rate to show.
    if (count_ < 2)
      std::snprintf(text, sizeof text, "--.- FPS");
    else
      std::snprintf(text, sizeof text, "%.1f FPS", std::min(framesPerSecond(), 9999.9));
    draw(text, width, height);
  }

  // 5×7 glyphs, one byte per row (top first), bit 4 the leftmost pixel.
  static const uint8_t* glyph(char c) {
    static const uint8_t kDigits[10][kGlyphHeight] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
    static const uint8_t kF[kGlyphHeight] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10};
    static const uint8_t kP[kGlyphHeight] = {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10};
    static const uint8_t kS[kGlyphHeight] = {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E};
    static const uint8_t kDot[kGlyphHeight] = {0, 0, 0, 0, 0, 0x0C, 0x0C};
    static const uint8_t kDash[kGlyphHeight] = {0, 0, 0, 0x0E, 0, 0, 0};
    if (c >= '0' && c <= '9') return kDigits[c - '0'];
    switch (c) {
      case 'F':
        return kF;
      case 'P':
        return kP;
      case 'S':
        return kS;
      case '.':
        return kDot;
      case '-':
        return kDash;
      default:
        return nullptr;  // a space
    }
  }

 private:
  void draw(const char* text, int viewportWidth, int viewportHeight) {
    if (viewportWidth < 1 || viewportHeight < 1) return;
    // Font pixels of 2×2 screen pixels on small viewports, larger on big ones.
    const int scale = std::max(2, viewportHeight / 240);
    const int margin = 2 * scale, advance = (kGlyphWidth + 1) * scale;
    int length = 0;
    while (text[length] && length < kMaxCharacters) ++length;
    size_t n = 0;
    // Pixel rectangles in window coordinates (origin top-left), mapped to device coordinates.
    auto rect = [&](int x, int y, int w, int h, const RGBA& c) {
      const float x0 = float(x) / viewportWidth * 2 - 1, x1 = float(x + w) / viewportWidth * 2 - 1;
      const float y0 = 1 - float(y) / viewportHeight * 2, y1 = 1 - float(y + h) / viewportHeight * 2;
      const gl::ColouredVertex corners[4] = {{{x0, y1, 0}, {c.r, c.g, c.b, c.a}},
                                             {{x1, y1, 0}, {c.r, c.g, c.b, c.a}},
                                             {{x1, y0, 0}, {c.r, c.g, c.b, c.a}},
                                             {{x0, y0, 0}, {c.r, c.g, c.b, c.a}}};
      for (int i : {0, 1, 2, 0, 2, 3}) vertices_[n++] = corners[i];
    };
    rect(0, 0, margin * 2 + length * advance - scale, margin * 2 + kGlyphHeight * scale, RGBA{0, 0, 0, 0.6f});
    for (int i = 0; i < length; ++i) {
      const uint8_t* rows = glyph(text[i]);
      if (!rows) continue;
      for (int row = 0; row < kGlyphHeight; ++row)
        for (int column = 0; column < kGlyphWidth; ++column)
          if (rows[row] & (0x10 >> column))
            rect(margin + i * advance + column * scale, margin + row * scale, scale, scale, kWhite);
    }
    gl::applyBlendMode(gl::BlendMode::Over);
    gl::applyDepthMode(gl::DepthMode::None);
    gl::applyCullMode(gl::CullMode::None);
    DeviceCoordinates device;
    gl::drawColouredVertices(GL_TRIANGLES, std::span(vertices_.data(), n));
  }

  double times_[kHistory] = {};
  int count_ = 0, next_ = 0;
  uint64_t lastFrame_ = 0;
  std::array<gl::ColouredVertex, kMaxVertices> vertices_;
};

}  // namespace

void registerShapePatches(PatchRegistry& r) {
  r.registerClass("QCGradient", &makePatch<GradientPatch>);
  r.registerClass("QCQuadric", &makePatch<QuadricPatch>);
  r.registerClass("QCTeapot", &makePatch<TeapotPatch>);
  r.registerClass("QCLines", &makePatch<LinesPatch>);
  r.registerClass("QCFPSDisplay", &makePatch<FPSDisplayPatch>);
  r.registerClass("QCPsychedelic", &makePatch<PsychedelicPatch>);
}

}  // namespace vp::engine
