/*
 * Maps composition index values to GL blend, depth and cull modes, and sets the matching
 * fixed-function state on the current context. resetDrawState combines the three appliers with a
 * few more resets to build the state each frame starts from.
 */
#include "engine/gl/draw_state.h"

#include <epoxy/gl.h>

namespace vp::engine::gl {

// Accepts only 0…4, the range of the enumerators; for example, 7 or −1 returns the fallback
// instead of being cast to an unnamed BlendMode.
BlendMode blendModeFromIndex(long index, BlendMode fallback) {
  return index >= 0 && index <= 4 ? static_cast<BlendMode>(index) : fallback;
}
DepthMode depthModeFromIndex(long index, DepthMode fallback) {
  return index >= 0 && index <= 2 ? static_cast<DepthMode>(index) : fallback;
}
CullMode cullModeFromIndex(long index, CullMode fallback) {
  return index >= 0 && index <= 2 ? static_cast<CullMode>(index) : fallback;
}

void setPremultipliedColour(const float c[4]) { glColor4f(c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]); }

// Premultiplied colours already carry alpha, so the colour source factor becomes ONE. The alpha
// factors are the same either way.
void applyBlendMode(BlendMode mode, bool premultiplied) {
  const GLenum source = premultiplied ? GL_ONE : GL_SRC_ALPHA;
  switch (mode) {
    case BlendMode::Replace:
      glDisable(GL_BLEND);
      return;
    case BlendMode::Over:
      // Alpha accumulates as coverage (a + d·(1−a)) so a transparent target ends up with sensible alpha.
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(source, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      return;
    case BlendMode::Add:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      // Alpha is summed as well (ONE, ONE), so the target's alpha grows with each added layer.
      glBlendFuncSeparate(source, GL_ONE, GL_ONE, GL_ONE);
      return;
    case BlendMode::Alpha:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      // The alpha factors ZERO and ONE leave the destination's alpha untouched.
      glBlendFuncSeparate(source, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
      return;
    case BlendMode::Multiply:
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      // Premultiplied: where the image is transparent the destination shows through unchanged.
      glBlendFuncSeparate(GL_DST_COLOR, premultiplied ? GL_ONE_MINUS_SRC_ALPHA : GL_ZERO, GL_ZERO, GL_ONE);
      return;
  }
}

void applyDepthMode(DepthMode mode) {
  switch (mode) {
    case DepthMode::None:
      glDisable(GL_DEPTH_TEST);
      // Depth writes are left on while the test is off, so a depth Clear, which honours the mask,
      // still takes effect.
      glDepthMask(GL_TRUE);
      return;
    case DepthMode::ReadWrite:
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
      return;
    case DepthMode::ReadOnly:
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_FALSE);
      return;
  }
}

void applyCullMode(CullMode mode) {
  switch (mode) {
    case CullMode::None:
      glDisable(GL_CULL_FACE);
      return;
    case CullMode::Back:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      return;
    case CullMode::Front:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      return;
  }
}

void resetDrawState() {
  applyBlendMode(BlendMode::Replace);
  applyDepthMode(DepthMode::None);
  applyCullMode(CullMode::None);
  // Front face, colour mask, lighting, texturing and program are reset here because the three
  // appliers do not touch them.
  glFrontFace(GL_CCW);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glUseProgram(0);
}

}  // namespace vp::engine::gl
