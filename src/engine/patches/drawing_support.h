// What the drawing patches share: the GL-availability test, colour, binding an image with its
// premultiplied tint, the blending, depth and culling index ports, the position-and-rotation ports of
// 3D primitives, reporting a drawn quad to mouse interaction and the consumer base class.
#pragma once

#include <epoxy/gl.h>

#include <cmath>

#include "engine/gl/draw_state.h"
#include "engine/gl/image.h"
#include "engine/gl/state.h"
#include "engine/patch.h"

namespace vp::engine::drawing {

inline constexpr RGBA kWhite{1, 1, 1, 1};
inline constexpr RGBA kBlack{0, 0, 0, 1};

inline bool canDraw(const RenderContext& ctx) { return ctx.hasGL && ctx.gl != nullptr; }

inline void setColour(const RGBA& c) { glColor4f(c.r, c.g, c.b, c.a); }

// Binds the image (if any) on unit 0 and sets the colour to match: premultiplied when textured.
// Returns whether the shape is textured; the caller blends accordingly and unbinds after drawing.
inline bool bindImageAndColour(RenderContext& ctx, const InputPort* image, const RGBA& colour) {
  const Image* picture = image ? image->imageValue() : nullptr;
  const bool textured = picture && gl::bindImage(*ctx.gl, picture);
  if (textured) {
    const float c[4] = {colour.r, colour.g, colour.b, colour.a};
    gl::setPremultipliedColour(c);
  } else {
    if (picture) glDisable(GL_TEXTURE_2D);
    setColour(colour);
  }
  return textured;
}

// Index ports carry non-negative values; a wired number may still be anything, so read it signed.
inline long indexOf(const InputPort* port) { return static_cast<long>(std::lround(port->numberValue())); }

// Blending, depth and culling ports shared by the 3D primitives.
struct DrawModes {
  InputPort* blending = nullptr;
  InputPort* depth = nullptr;
  InputPort* culling = nullptr;
  gl::BlendMode blendDefault = gl::BlendMode::Over;
  gl::DepthMode depthDefault = gl::DepthMode::None;
  gl::CullMode cullDefault = gl::CullMode::None;

  void apply(bool premultiplied = false) const {
    gl::applyBlendMode(blending ? gl::blendModeFromIndex(indexOf(blending), blendDefault) : blendDefault,
                       premultiplied);
    gl::applyDepthMode(depth ? gl::depthModeFromIndex(indexOf(depth), depthDefault) : depthDefault);
    gl::applyCullMode(culling ? gl::cullModeFromIndex(indexOf(culling), cullDefault) : cullDefault);
  }
};

// Position and rotation (degrees, applied X then Y then Z) of a 3D primitive.
struct Placement {
  InputPort *x, *y, *z, *rx, *ry, *rz;

  void apply() const {
    glTranslated(x->numberValue(), y->numberValue(), z->numberValue());
    glRotated(rx->numberValue(), 1, 0, 0);
    glRotated(ry->numberValue(), 0, 1, 0);
    glRotated(rz->numberValue(), 0, 0, 1);
  }
};

// Tells the Mouse Interaction patch wired to `port` ("_inputInteraction") where the unit quad under
// the current matrices lands on screen, in window-normalised coordinates.
inline void reportInteraction(const InputPort* port) {
  auto* link = port ? dynamic_cast<InteractionLink*>(port->objectValue()) : nullptr;
  if (!link) return;
  GLdouble mv[16], pr[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, mv);
  glGetDoublev(GL_PROJECTION_MATRIX, pr);
  static const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  float x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    double eye[4], clip[4];
    for (int r = 0; r < 4; ++r) eye[r] = mv[r] * corners[i][0] + mv[4 + r] * corners[i][1] + mv[12 + r];
    for (int r = 0; r < 4; ++r)
      clip[r] = pr[r] * eye[0] + pr[4 + r] * eye[1] + pr[8 + r] * eye[2] + pr[12 + r] * eye[3];
    if (clip[3] <= 0) return;  // behind the eye: nothing to point at
    x[i] = float((clip[0] / clip[3] + 1) * 0.5);
    y[i] = float((clip[1] / clip[3] + 1) * 0.5);
  }
  link->addQuad(x, y);
}

class DrawingPatch : public Patch {
 public:
  explicit DrawingPatch(const PatchDescription& d) : Patch(d) {
    setPatchKind(PatchKind::Consumer);
    addEnableInput();
  }

 protected:
  Placement addPlacement() {
    Placement p;
    p.x = addNumberInput("inputX", 0);
    p.y = addNumberInput("inputY", 0);
    p.z = addNumberInput("inputZ", 0);
    p.rx = addNumberInput("inputRX", 0);
    p.ry = addNumberInput("inputRY", 0);
    p.rz = addNumberInput("inputRZ", 0);
    return p;
  }
  DrawModes addDrawModes(gl::BlendMode blend, gl::DepthMode depth, gl::CullMode cull) {
    DrawModes m;
    m.blendDefault = blend;
    m.depthDefault = depth;
    m.cullDefault = cull;
    m.blending = addIndexInput("inputBlending", static_cast<uint32_t>(blend));
    m.depth = addIndexInput("inputZBuffer", static_cast<uint32_t>(depth));
    m.culling = addIndexInput("inputCulling", static_cast<uint32_t>(cull));
    return m;
  }
};

}  // namespace vp::engine::drawing
