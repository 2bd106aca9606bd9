// The per-primitive GL state that drawing patches choose through their index ports: blending,
// depth testing and face culling. Index values are the ones stored in composition files.
#pragma once

namespace vp::engine::gl {

enum class BlendMode {
  Replace = 0,   // no blending: the primitive's colour and alpha replace what is there
  Over = 1,      // straight-alpha "source over"
  Add = 2,       // colour scaled by alpha, added
  Alpha = 3,     // colour mixed by alpha; the destination keeps its own alpha
  Multiply = 4,  // colour multiplied into the destination
};

enum class DepthMode {
  None = 0,       // neither tested nor written
  ReadWrite = 1,  // tested and written
  ReadOnly = 2,   // tested, not written (transparent layers over solid ones)
};

enum class CullMode {
  None = 0,
  Back = 1,
  Front = 2,
};

// Out-of-range indices (a wired Math result, a file from a newer editor) fall back to the given mode
// instead of selecting undefined state.
BlendMode blendModeFromIndex(long index, BlendMode fallback);
DepthMode depthModeFromIndex(long index, DepthMode fallback);
CullMode cullModeFromIndex(long index, CullMode fallback);

// `premultiplied`: the colours drawn are premultiplied by alpha (textured with an image), so the
// source factors that would multiply by alpha again are ONE instead.
void applyBlendMode(BlendMode mode, bool premultiplied = false);
// The current colour for drawing an image tinted by `rgba` (straight alpha): premultiplied, so that
// modulating premultiplied texels by it stays premultiplied.
void setPremultipliedColour(const float rgba[4]);
void applyDepthMode(DepthMode mode);
void applyCullMode(CullMode mode);

// The state every frame starts from and patches may rely on after a Clear: no blending, no depth
// test, no culling, depth writes on, colour writes on, counter-clockwise front faces.
void resetDrawState();

}  // namespace vp::engine::gl
