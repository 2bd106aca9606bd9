// What the drawing patches share: the GL-availability test, colour, the blending, depth and culling
// index ports, the position-and-rotation ports of 3D primitives and the consumer base class.
#pragma once

#include <epoxy/gl.h>

#include <cmath>

#include "engine/gl/draw_state.h"
#include "engine/gl/state.h"
#include "engine/patch.h"

namespace vp::engine::drawing {

inline constexpr RGBA kWhite{1, 1, 1, 1};
inline constexpr RGBA kBlack{0, 0, 0, 1};

inline bool canDraw(const RenderContext& ctx) { return ctx.hasGL && ctx.gl != nullptr; }

inline void setColour(const RGBA& c) { glColor4f(c.r, c.g, c.b, c.a); }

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

  void apply() const {
    gl::applyBlendMode(blending ? gl::blendModeFromIndex(indexOf(blending), blendDefault) : blendDefault);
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
