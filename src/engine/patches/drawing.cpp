// Drawing patches (consumers): Clear, Sprite, Billboard, Line, Cube, Sphere. They draw in the
// composition coordinate system the renderer sets up each frame (gl::State::beginFrame) through the
// compatibility matrix stack, so the environments around them (3D transformation, trackball,
// lighting, GLSL shader) apply by ordinary GL state. An image on a patch's image port is drawn as a
// texture modulated by the patch's colour, blended as premultiplied colour (images are premultiplied
// inside the pipeline); without one the shape is filled with the colour.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "engine/gl/draw_state.h"
#include "engine/gl/image.h"
#include "engine/gl/mesh.h"
#include "engine/gl/projection.h"
#include "engine/gl/state.h"
#include "engine/patch.h"
#include "engine/patches/drawing_support.h"

namespace vp::engine {

namespace {

using namespace drawing;

// ---------------------------------------------------------------------------------------------

class ClearPatch final : public DrawingPatch {
 public:
  // Colour input defaults to opaque black. The two clear flags and the depth value come from the
  // node's stored state and are fixed for the patch's life. The depth value is clamped into 0..1,
  // so a stored 1.5 clears to 1.
  explicit ClearPatch(const PatchDescription& d) : DrawingPatch(d) {
    colour_ = addColorInput("inputColor", kBlack);
    clearColour_ = stateBool(state(), "clearColorBuffer", true);
    clearDepth_ = stateBool(state(), "clearDepthBuffer", true);
    depthValue_ = std::clamp(stateNumber(state(), "clearDepthValue", 1.0), 0.0, 1.0);
  }

  // Collects both buffers into one mask so a single glClear does the work. Returning true when GL
  // is unavailable treats a skipped clear as success rather than a failure of the frame.
  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    GLbitfield mask = 0;
    if (clearColour_) {
      const RGBA c = colour_->colorValue();
      glClearColor(c.r, c.g, c.b, c.a);
      // A colour mask left by an earlier patch would silently keep channels from being cleared.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (clearDepth_) {
      glClearDepth(depthValue_);
      // Read-only depth testing turns depth writes off, and glClear obeys that mask too.
      glDepthMask(GL_TRUE);
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    // With both flags off the mask stays 0 and no clear is issued at all.
    if (mask) glClear(mask);
    return true;
  }

 private:
  InputPort* colour_;
  // Read once at construction from the node state, not from ports, so they cannot be wired or
  // animated.
  bool clearColour_, clearDepth_;
  double depthValue_;
};

// ---------------------------------------------------------------------------------------------

class SpritePatch final : public DrawingPatch {
 public:
  // Placement ports are added first, then size, colour and image. Blending defaults to Over, with
  // no depth test and no culling. The virtual interaction port is what a Mouse Interaction patch
  // connects through.
  explicit SpritePatch(const PatchDescription& d) : DrawingPatch(d) {
    place_ = addPlacement();
    width_ = addNumberInput("inputWidth", 1);
    height_ = addNumberInput("inputHeight", 1);
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    modes_ = addDrawModes(gl::BlendMode::Over, gl::DepthMode::None, gl::CullMode::None);
    interaction_ = addInput("_inputInteraction", PortType::Virtual);
  }

  // The image is bound before the modes are applied because blending depends on whether the colour
  // is premultiplied. Every later step then draws inside the pushed matrix.
  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const bool textured = bindImageAndColour(ctx, image_, colour_->colorValue());
    modes_.apply(textured);
    glPushMatrix();
    place_.apply();
    // Scaling comes after placement, so it acts in the sprite's own rotated frame. A width of 2
    // and height of 1 turned 90° about Z shows 1 wide and 2 tall, never sheared.
    glScaled(width_->numberValue(), height_->numberValue(), 1);
    ctx.gl->quad().draw();
    if (textured) gl::unbindImage(*ctx.gl);
    // Must run before glPopMatrix because it reads the modelview and projection in force to locate
    // the quad's corners.
    reportInteraction(interaction_);
    glPopMatrix();
    return true;
  }

 private:
  Placement place_;
  InputPort *width_, *height_, *colour_, *image_, *interaction_;
  DrawModes modes_;
};

// ---------------------------------------------------------------------------------------------

// A screen-facing rectangle at (X, Y) on the plane Z = 0, rotated about its centre. Its size follows
// the node's size mode: a width in units with the height from the image's proportions (the usual
// mode), the reverse, both given, or the image's own pixel size.
class BillboardPatch final : public DrawingPatch {
 public:
  // AutoHeight takes the width from the scale port and derives the height from the image.
  // AutoWidth does the reverse. Custom uses the width and height ports. Real uses the image's
  // pixel size.
  enum class SizeMode { AutoHeight, AutoWidth, Custom, Real };

  explicit BillboardPatch(const PatchDescription& d) : DrawingPatch(d) {
    x_ = addNumberInput("inputX", 0);
    y_ = addNumberInput("inputY", 0);
    scale_ = addNumberInput("inputScale", 1);
    width_ = addNumberInput("inputWidth", 1);
    height_ = addNumberInput("inputHeight", 1);
    rotation_ = addNumberInput("inputRotation", 0);
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Over));
    // The stored pixelAligned flag only seeds the port's default; a wired value overrides it each
    // frame.
    pixelAligned_ = addBooleanInput("inputPixelAligned", stateBool(state(), "pixelAligned", false));
    interaction_ = addInput("_inputInteraction", PortType::Virtual);
    // Any unrecognised or missing string falls through to AutoHeight.
    const std::string mode = stateString(state(), "sizeMode", "autoHeight");
    sizeMode_ = mode == "autoWidth" ? SizeMode::AutoWidth
                : mode == "custom"  ? SizeMode::Custom
                : mode == "real"    ? SizeMode::Real
                                    : SizeMode::AutoHeight;
  }

  // Unlike Sprite, placement is X, Y and one rotation about Z, with Z fixed at 0.
  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const int viewportWidth = ctx.gl->viewportWidth();
    const int viewportHeight = ctx.gl->viewportHeight();
    double w = 0, h = 0;
    // A failed size or a zero width or height draws nothing and still succeeds. Negative sizes
    // pass on and draw mirrored.
    if (!size(viewportWidth, &w, &h) || w == 0 || h == 0) return true;
    double x = x_->numberValue(), y = y_->numberValue();
    const double rotation = rotation_->numberValue();
    // Alignment only applies at multiples of 90°. A quarter turn (±90, ±270…) swaps which extent
    // is horizontal on screen. For example, -270 gives fmod(-270, 90) = -0, which equals 0, and
    // fmod(270, 180) = 90.
    if (pixelAligned_->booleanValue() && std::fmod(rotation, 90.0) == 0.0)
      alignToPixels(viewportWidth, viewportHeight, std::fmod(std::fabs(rotation), 180.0) == 90.0, &x, &y, &w,
                    &h);

    const bool textured = bindImageAndColour(ctx, image_, colour_->colorValue());
    // Depth and culling have no ports here: the billboard always draws without depth testing or
    // culling.
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Over), textured);
    gl::applyDepthMode(gl::DepthMode::None);
    gl::applyCullMode(gl::CullMode::None);
    glPushMatrix();
    // Translate, rotate, then scale, so the unit quad is sized first, then turned about its own
    // centre, then moved to (x, y).
    glTranslated(x, y, 0);
    glRotated(rotation, 0, 0, 1);
    glScaled(w, h, 1);
    ctx.gl->quad().draw();
    if (textured) gl::unbindImage(*ctx.gl);
    reportInteraction(interaction_);
    glPopMatrix();
    return true;
  }

 private:
  // Size in units; false when there is nothing to size from (real size without an image).
  bool size(int viewportWidth, double* w, double* h) const {
    // Aspect is height over width. A 640×480 image at scale 1 gives 1 × 0.75 in AutoHeight and
    // 1.333 × 1 in AutoWidth. A missing, empty or infinite extent falls back to 1.
    const Image* image = image_->imageValue();
    const double pixelsWide = image ? image->extent().width : 0;
    const double pixelsHigh = image ? image->extent().height : 0;
    // Without an image (or an empty one) the proportions are square.
    const double aspect = pixelsWide > 0 && pixelsHigh > 0 && pixelsWide < HUGE_VAL && pixelsHigh < HUGE_VAL
                              ? pixelsHigh / pixelsWide
                              : 1.0;
    const double scale = scale_->numberValue();
    switch (sizeMode_) {
      case SizeMode::AutoHeight:
        *w = scale;
        *h = scale * aspect;
        return true;
      case SizeMode::AutoWidth:
        *h = scale;
        *w = scale / aspect;
        return true;
      case SizeMode::Custom:
        *w = width_->numberValue();
        *h = height_->numberValue();
        return true;
      // Real size converts pixels to units and still multiplies by the scale port. If a unit were
      // 0.0025 per pixel, a 200-pixel-wide image at scale 1 would be 0.5 units wide.
      case SizeMode::Real: {
        if (!(pixelsWide > 0 && pixelsHigh > 0 && pixelsWide < HUGE_VAL && pixelsHigh < HUGE_VAL))
          return false;
        const double unit = gl::unitsPerPixel(viewportWidth);
        *w = pixelsWide * unit * scale;
        *h = pixelsHigh * unit * scale;
        return true;
      }
    }
    // Reached only by a sizeMode value outside the four enumerators.
    return false;
  }

  // Snaps the rectangle's size to whole pixels and its lower-left corner onto the pixel grid, so an
  // image drawn at its real size lands one texel per pixel.
  static void alignToPixels(int viewportWidth, int viewportHeight, bool quarterTurn, double* x, double* y,
                            double* w, double* h) {
    const double unit = gl::unitsPerPixel(viewportWidth);
    // A non-positive unit would divide by zero below, so the rectangle is left as given.
    if (unit <= 0) return;
    // For a quarter turn the stored height is the on-screen width, so the two are swapped before
    // rounding and swapped back at the end.
    double screenW = quarterTurn ? *h : *w, screenH = quarterTurn ? *w : *h;
    // Rounds the magnitude to whole pixels, keeps at least one pixel, and restores the sign. With
    // a unit of 0.01, a width of 0.537 becomes 54 pixels, which is 0.54.
    screenW = std::max(1.0, std::round(std::fabs(screenW) / unit)) * unit * (screenW < 0 ? -1 : 1);
    screenH = std::max(1.0, std::round(std::fabs(screenH) / unit)) * unit * (screenH < 0 ? -1 : 1);
    // The pixel grid is anchored at the composition's left edge, x = -1, and its bottom edge,
    // minus half the height in units.
    const double left = -1.0, bottom = -gl::halfHeightInUnits(viewportWidth, viewportHeight);
    // The lower-left corner is snapped, not the centre, so odd pixel sizes still land on the grid.
    // With x = 0.003, a width of 0.54 and a unit of 0.01, (0.003 - 0.27 + 1) / 0.01 = 73.3 rounds
    // to 73. The corner is -0.27 and the centre becomes 0.
    const double x0 = std::round((*x - std::fabs(screenW) / 2 - left) / unit) * unit + left;
    const double y0 = std::round((*y - std::fabs(screenH) / 2 - bottom) / unit) * unit + bottom;
    *x = x0 + std::fabs(screenW) / 2;
    *y = y0 + std::fabs(screenH) / 2;
    *w = quarterTurn ? screenH : screenW;
    *h = quarterTurn ? screenW : screenH;
  }

  InputPort *x_, *y_, *scale_, *width_, *height_, *rotation_, *colour_, *image_, *blending_, *pixelAligned_,
      *interaction_;
  SizeMode sizeMode_;
};

// ---------------------------------------------------------------------------------------------

class LinePatch final : public DrawingPatch {
 public:
  // The default segment runs from -0.5 to 0.5 along X at Y = Z = 0.
  explicit LinePatch(const PatchDescription& d) : DrawingPatch(d) {
    startX_ = addNumberInput("inputStartX", -0.5);
    startY_ = addNumberInput("inputStartY", 0);
    startZ_ = addNumberInput("inputStartZ", 0);
    endX_ = addNumberInput("inputEndX", 0.5);
    endY_ = addNumberInput("inputEndY", 0);
    endZ_ = addNumberInput("inputEndZ", 0);
    startColour_ = addColorInput("inputStartColor", kWhite);
    endColour_ = addColorInput("inputEndColor", kWhite);
    width_ = addNumberInput("inputLineWidth", 1);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Over));
    depth_ = addIndexInput("inputZBuffer", static_cast<uint32_t>(gl::DepthMode::None));
  }

  // Lines are never textured, so blending is applied without premultiplication. Each end carries
  // its own colour in the vertex data.
  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const double width = width_->numberValue();
    // The check is negative (!(width > 0)) so that NaN also fails it.
    if (!(width > 0)) return true;  // a zero or NaN width draws nothing rather than GL's error
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Over));
    gl::applyDepthMode(gl::depthModeFromIndex(indexOf(depth_), gl::DepthMode::None));
    gl::applyCullMode(gl::CullMode::None);
    const RGBA a = startColour_->colorValue(), b = endColour_->colorValue();
    // Port values are doubles and are narrowed to float for the vertex buffer.
    const gl::ColouredVertex vertices[2] = {
        {{float(startX_->numberValue()), float(startY_->numberValue()), float(startZ_->numberValue())},
         {a.r, a.g, a.b, a.a}},
        {{float(endX_->numberValue()), float(endY_->numberValue()), float(endZ_->numberValue())},
         {b.r, b.g, b.b, b.a}},
    };
    glLineWidth(static_cast<float>(width));
    ctx.gl->lines().draw(GL_LINES, vertices);
    // The width is reset to 1 afterwards so later drawing does not inherit a wide line.
    glLineWidth(1.0f);
    return true;
  }

 private:
  InputPort *startX_, *startY_, *startZ_, *endX_, *endY_, *endZ_, *startColour_, *endColour_, *width_,
      *blending_, *depth_;
};

// ---------------------------------------------------------------------------------------------

class CubePatch final : public DrawingPatch {
 public:
  // The defaults suit a solid object: Replace blending, a read-write depth buffer and back-face
  // culling.
  explicit CubePatch(const PatchDescription& d) : DrawingPatch(d) {
    place_ = addPlacement();
    width_ = addNumberInput("inputWidth", 1);
    height_ = addNumberInput("inputHeight", 1);
    depth_ = addNumberInput("inputDepth", 1);
    // In the order of gl::unitCube's faces.
    faces_[0] = addColorInput("inputColorFront", kWhite);
    faces_[1] = addColorInput("inputColorBack", kWhite);
    faces_[2] = addColorInput("inputColorRight", kWhite);
    faces_[3] = addColorInput("inputColorLeft", kWhite);
    faces_[4] = addColorInput("inputColorTop", kWhite);
    faces_[5] = addColorInput("inputColorBottom", kWhite);
    static const char* const kFaceImages[6] = {"inputImageFront", "inputImageBack", "inputImageRight",
                                               "inputImageLeft",  "inputImageTop",  "inputImageBottom"};
    // Image port i pairs with colour port i, so face i may be textured while another face is flat
    // coloured.
    for (int face = 0; face < 6; ++face) images_[face] = addInput(kFaceImages[face], PortType::Image);
    modes_ = addDrawModes(gl::BlendMode::Replace, gl::DepthMode::ReadWrite, gl::CullMode::Back);
  }

  // The matrix is pushed once for all six faces. Binding and modes are redone per face because
  // each face may or may not be textured.
  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    glPushMatrix();
    place_.apply();
    glScaled(width_->numberValue(), height_->numberValue(), depth_->numberValue());
    const gl::Mesh& cube = ctx.gl->cube();
    for (int face = 0; face < 6; ++face) {
      const bool textured = bindImageAndColour(ctx, images_[face], faces_[face]->colorValue());
      modes_.apply(textured);
      // Each face occupies six consecutive vertices of the mesh. Face 2 (right), for instance,
      // uses vertices 12 through 17.
      cube.drawRange(face * 6, 6);
      if (textured) gl::unbindImage(*ctx.gl);
    }
    glPopMatrix();
    return true;
  }

 private:
  Placement place_;
  InputPort *width_, *height_, *depth_;
  InputPort* faces_[6];
  InputPort* images_[6];
  DrawModes modes_;
};

// ---------------------------------------------------------------------------------------------

class SpherePatch final : public DrawingPatch {
 public:
  // The sphere's size port is named inputScale.
  explicit SpherePatch(const PatchDescription& d) : DrawingPatch(d) {
    place_ = addPlacement();
    diameter_ = addNumberInput("inputScale", 1);
    colour_ = addColorInput("inputColor", kWhite);
    image_ = addInput("inputImage", PortType::Image);
    modes_ = addDrawModes(gl::BlendMode::Replace, gl::DepthMode::ReadWrite, gl::CullMode::Back);
    // Stacks and slices are read once from the node state. Stacks are clamped to 2..256 and slices
    // to 3..256, so a stored 1 stack becomes 2.
    stacks_ = static_cast<int>(std::clamp<int64_t>(stateInteger(state(), "stacks", 12), 2, 256));
    slices_ = static_cast<int>(std::clamp<int64_t>(stateInteger(state(), "slices", 24), 3, 256));
  }

  bool execute(RenderContext& ctx, double) override {
    if (!canDraw(ctx)) return true;
    const bool textured = bindImageAndColour(ctx, image_, colour_->colorValue());
    modes_.apply(textured);
    glPushMatrix();
    place_.apply();
    const double diameter = diameter_->numberValue();
    // Scales the mesh uniformly by the port value in all three axes.
    glScaled(diameter, diameter, diameter);
    ctx.gl->sphere(stacks_, slices_).draw();
    if (textured) gl::unbindImage(*ctx.gl);
    glPopMatrix();
    return true;
  }

 private:
  Placement place_;
  InputPort *diameter_, *colour_, *image_;
  DrawModes modes_;
  int stacks_, slices_;
};

}  // namespace

// Maps each class name found in a composition to the factory that builds its patch.
void registerDrawingPatches(PatchRegistry& r) {
  r.registerClass("QCClear", &makePatch<ClearPatch>);
  r.registerClass("QCSprite", &makePatch<SpritePatch>);
  r.registerClass("QCBillboard", &makePatch<BillboardPatch>);
  r.registerClass("QCLine", &makePatch<LinePatch>);
  r.registerClass("QCCube", &makePatch<CubePatch>);
  r.registerClass("QCSphere", &makePatch<SpherePatch>);
}

}  // namespace vp::engine
