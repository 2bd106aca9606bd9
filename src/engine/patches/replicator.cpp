// Replicate in space: copies of a subgraph spread by a share of a transformation each.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "engine/internal.h"

namespace vp::engine {

namespace {

// The share of the transformation copy i of n gets, eased by the stored interpolation (0 linear,
// 1 ease in, 2 ease out, 3 ease in and out).
double shareOf(uint32_t i, uint32_t n, uint32_t interpolation) {
  const double f = n > 1 ? double(i) / double(n - 1) : 0.0;
  switch (interpolation) {
    case 1:
      return f * f;
    case 2:
      return 1 - (1 - f) * (1 - f);
    case 3:
      return f < 0.5 ? 2 * f * f : 1 - 2 * (1 - f) * (1 - f);
    default:
      return f;
  }
}

}  // namespace

ReplicatorPatch::ReplicatorPatch(const PatchDescription& d) : MacroPatch(d) {
  setPatchKind(PatchKind::Environment);
  copies_ = addIndexInput("inputCopies", 2);
  static const char* const axes[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a) {
    origin_[a] = addNumberInput(std::string("inputOrigin") + axes[a], 0);
    rotation_[a] = addNumberInput(std::string("inputRotation") + axes[a], 0);
    translation_[a] = addNumberInput(std::string("inputTranslation") + axes[a], 0);
    orientation_[a] = addNumberInput(std::string("inputOrientation") + axes[a], 0);
  }
  scale_ = addNumberInput("inputScale", 1);
  interpolation_ = addIndexInput("inputInterpolation", 0);
}

bool ReplicatorPatch::execute(RenderContext& ctx, double time) {
  // The same bound as any runaway count: a file cannot make a frame run without end.
  copyCount = std::min<uint32_t>(copies_->indexValue(), 1u << 20);
  const bool gl = ctx.hasGL && ctx.gl != nullptr;
  const uint32_t easing = interpolation_->indexValue();
  double origin[3], rotation[3], translation[3], orientation[3];
  for (int a = 0; a < 3; ++a) {
    origin[a] = origin_[a]->numberValue();
    rotation[a] = rotation_[a]->numberValue();
    translation[a] = translation_[a]->numberValue();
    orientation[a] = orientation_[a]->numberValue();
  }
  const double scale = scale_->numberValue();
  bool ok = true;
  for (currentCopy = 0; currentCopy < copyCount; ++currentCopy) {
    if (gl) {
      const double f = shareOf(currentCopy, copyCount, easing);
      glMatrixMode(GL_MODELVIEW);
      glPushMatrix();
      glTranslated(translation[0] * f, translation[1] * f, translation[2] * f);
      // Rotation and scale spread the copies about the origin point.
      glTranslated(origin[0], origin[1], origin[2]);
      glRotated(rotation[0] * f, 1, 0, 0);
      glRotated(rotation[1] * f, 0, 1, 0);
      glRotated(rotation[2] * f, 0, 0, 1);
      const double s = 1 + (scale - 1) * f;
      glScaled(s, s, s);
      glTranslated(-origin[0], -origin[1], -origin[2]);
      // Orientation turns each copy about its own centre.
      glRotated(orientation[0] * f, 1, 0, 0);
      glRotated(orientation[1] * f, 0, 1, 0);
      glRotated(orientation[2] * f, 0, 0, 1);
    }
    ok = executeSubpatches(ctx, time) && ok;
    if (gl) {
      glMatrixMode(GL_MODELVIEW);
      glPopMatrix();
    }
  }
  currentCopy = 0;
  return ok;
}

void registerReplicatorPatches(PatchRegistry& r) {
  r.registerClass("QCReplicator", &makePatch<ReplicatorPatch>);
}

}  // namespace vp::engine
