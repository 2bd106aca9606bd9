// The image kernel language: a GLSL dialect whose `kernel vec4 name(sampler s, __color c, float x …)`
// functions compute one output pixel each, reading their samplers with sample(s, samplerCoord(s))
// and friends. translateKernels() turns a source (one or more kernels and helper functions) into
// GLSL for the filter graph; makeKernelImage() applies one kernel to its arguments as a standalone
// step (drawn in a pass of its own, every sampler a texture of its region of interest).
//
// Coordinates: a sampler's space is the working space itself, so samplerCoord(s) equals destCoord()
// and samplerTransform(s, p) is p; samplerExtent(s) is the image's extent (x, y, width, height).
#pragma once

#include <string>
#include <vector>

#include "engine/gl/filter_graph.h"

namespace vp::engine::gl {

enum class KernelParamType : uint8_t { Float, Vec2, Vec3, Vec4, Color, Sampler, Bool, Int };

struct KernelParam {
  std::string name;
  KernelParamType type = KernelParamType::Float;
};

struct KernelFunction {
  std::string name;
  std::vector<KernelParam> params;
  int line = 0;  // of the `kernel` keyword, counted from 1
};

struct TranslatedKernels {
  std::string glsl;  // translated source, with #line so compiler messages name the source's lines
  std::vector<KernelFunction> kernels;
  std::string error;  // empty on success; else "line N: what"
};

TranslatedKernels translateKernels(const std::string& source);

// One argument of a kernel call: an image for a sampler, up to four numbers otherwise (a colour as
// straight RGBA; it reaches the kernel premultiplied).
struct KernelArgument {
  Ref<GLImage> image;
  float v[4] = {0, 0, 0, 0};
};

// Applies kernel `index` over `domain` (its domain of definition; the union of the samplers' extents
// when none is given). `roi` (optional, one per sampler) gives each sampler's region of interest.
// Null when the domain is empty. `owner` names the node in the log line of a failure.
Ref<FilterImage> makeKernelImage(const TranslatedKernels& kernels, size_t index,
                                 const std::vector<KernelArgument>& args, const ImageExtent* domain,
                                 const std::vector<RegionOfInterest>* roi, const std::string& owner);

}  // namespace vp::engine::gl
