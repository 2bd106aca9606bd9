/*
 * Translates the kernel dialect into GLSL and builds filter-graph images that apply one translated
 * kernel. translateKernels strips comments, finds each kernel signature with a regular expression
 * and records its name, line and typed parameters. It then rewrites dialect words into GLSL and
 * prepends the built-in helpers. makeKernelImage reads the kernels and glsl of that result, with
 * index counting kernels in source order. It turns one kernel's arguments into a call stub, a
 * float parameter array, sampler inputs with regions of interest, and per-call vp_input and
 * vp_extent dispatch functions.
 */
#include "engine/gl/kernel_language.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace vp::engine::gl {

namespace {

// Returns the 1-based line of a byte offset by counting the newlines before it; an offset past the
// end counts the whole string.
int lineAt(const std::string& s, size_t offset) {
  return 1 + static_cast<int>(
                 std::count(s.begin(), s.begin() + static_cast<long>(std::min(offset, s.size())), '\n'));
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Comments blanked out (newlines kept) so that signatures can be read with plain patterns.
std::string withoutComments(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    // A line comment is blanked up to, but not including, its newline.
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      size_t j = i;
      for (; j + 1 < out.size() && !(out[j] == '*' && out[j + 1] == '/'); ++j)
        if (out[j] != '\n') out[j] = ' ';
      for (size_t k = j; k < std::min(j + 2, out.size()); ++k) out[k] = ' ';
      i = j + 1;
    }
  }
  return out;
}

// Removes every occurrence of each qualifier as a substring, then matches what is left exactly, so
// "const __table sampler" becomes "sampler". "in " keeps its space so that "int" survives;
// anything else, such as an unknown type, is refused.
bool parseType(std::string text, KernelParamType* type) {
  // Qualifiers of the dialect that change nothing here.
  for (const char* q : {"__table", "const", "in "}) {
    for (size_t at = text.find(q); at != std::string::npos; at = text.find(q))
      text.erase(at, std::string(q).size());
  }
  text = trim(text);
  static const std::pair<const char*, KernelParamType> kTypes[] = {
      {"float", KernelParamType::Float},   {"vec2", KernelParamType::Vec2},
      {"vec3", KernelParamType::Vec3},     {"vec4", KernelParamType::Vec4},
      {"__color", KernelParamType::Color}, {"sampler", KernelParamType::Sampler},
      {"bool", KernelParamType::Bool},     {"int", KernelParamType::Int}};
  for (const auto& [name, t] : kTypes)
    if (text == name) {
      *type = t;
      return true;
    }
  return false;
}

// The dialect's built-ins in plain GLSL. Sampler arguments are input numbers; vp_input() is written
// per call (it names the textures of that pass).
const char* const kKernelBuiltins = R"GLSL(
vec2 vp_dest;
vec2 destCoord() { return vp_dest; }
vec2 samplerCoord(int s) { return vp_dest; }
vec2 samplerTransform(int s, vec2 p) { return p; }
vec4 samplerExtent(int s) { return vp_extent(s); }
vec2 samplerOrigin(int s) { return vp_extent(s).xy; }
vec2 samplerSize(int s) { return vp_extent(s).zw; }
vec4 vp_sample(int s, vec2 p) { return vp_input(s, p); }
vec4 premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec4 unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
float compare(float x, float a, float b) { return x < 0.0 ? a : b; }
vec2 compare(vec2 x, vec2 a, vec2 b) { return mix(b, a, vec2(lessThan(x, vec2(0.0)))); }
vec3 compare(vec3 x, vec3 a, vec3 b) { return mix(b, a, vec3(lessThan(x, vec3(0.0)))); }
vec4 compare(vec4 x, vec4 a, vec4 b) { return mix(b, a, vec4(lessThan(x, vec4(0.0)))); }
vec2 sincos(float x) { return vec2(sin(x), cos(x)); }
vec2 cossin(float x) { return vec2(cos(x), sin(x)); }
float sin_(float x) { return sin(x); }
float cos_(float x) { return cos(x); }
float tan_(float x) { return tan(x); }
)GLSL";

}  // namespace

TranslatedKernels translateKernels(const std::string& source) {
  TranslatedKernels out;
  const std::string clean = withoutComments(source);
  // Matches kernel, a return type, a name and the parameter text up to the first ')'. Because
  // comments were blanked rather than removed, match positions equal source offsets for lineAt.
  static const std::regex kSignature(R"(\bkernel\s+(\w+)\s+(\w+)\s*\(([^)]*)\))");
  for (auto it = std::sregex_iterator(clean.begin(), clean.end(), kSignature); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    const int line = lineAt(clean, static_cast<size_t>(m.position(0)));
    // The first bad signature stops translation, leaving the kernels read before it and an empty
    // glsl.
    if (m[1].str() != "vec4") {
      out.error = "line " + std::to_string(line) + ": a kernel returns vec4, not " + m[1].str();
      return out;
    }
    KernelFunction k;
    k.name = m[2].str();
    k.line = line;
    const std::string params = m[3].str();
    size_t start = 0;
    // An all-blank list means no parameters. Each comma piece is split at its last whitespace, so
    // "__table sampler src" gives type "__table sampler" and name "src". An empty piece, as after
    // a trailing comma, or a piece with no space is an error.
    while (start <= params.size() && !trim(params).empty()) {
      const size_t comma = params.find(',', start);
      const std::string one =
          trim(params.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      const size_t space = one.find_last_of(" \t\n");
      KernelParam p;
      if (one.empty() || space == std::string::npos || !parseType(one.substr(0, space), &p.type)) {
        out.error = "line " + std::to_string(line) + ": cannot read the parameter \"" + one +
                    "\" of kernel " + k.name;
        return out;
      }
      p.name = trim(one.substr(space + 1));
      k.params.push_back(std::move(p));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    out.kernels.push_back(std::move(k));
  }
  if (out.kernels.empty()) {
    out.error = "line 1: the source holds no kernel function";
    return out;
  }
  // Word-level rewriting of the dialect into GLSL; lines stay where they were.
  std::string g = clean;
  // Rewrites apply to the comment-free source, never to the builtins prepended later. Word
  // boundaries keep names like samplerCoord intact while sampler parameters become int input
  // numbers and sample( becomes vp_sample(.
  g = std::regex_replace(g, std::regex(R"(\bkernel\b)"), "");
  g = std::regex_replace(g, std::regex(R"(\b__table\b)"), "");
  g = std::regex_replace(g, std::regex(R"(\b__color\b)"), "vec4");
  g = std::regex_replace(g, std::regex(R"(\b__sample\b)"), "vec4");
  g = std::regex_replace(g, std::regex(R"(\bsampler\b)"), "int");
  g = std::regex_replace(g, std::regex(R"(\bsample\s*\()"), "vp_sample(");
  // Words GLSL reserves that the kernel language leaves free for names.
  g = std::regex_replace(g, std::regex(R"(\b(half|fixed|input|output|filter|superp|hvec[234]|fvec[234])\b)"),
                         "vp_$1");
  // #line restarts numbering after the builtins; since comments were blanked and no rewrite
  // removes a newline, compiler line numbers follow the source.
  out.glsl = std::string(kKernelBuiltins) + "#line 0\n" + g + "\n";
  return out;
}

Ref<FilterImage> makeKernelImage(const TranslatedKernels& kernels, size_t index,
                                 const std::vector<KernelArgument>& args, const ImageExtent* domain,
                                 const std::vector<RegionOfInterest>* roi, const std::string& owner) {
  // An out-of-range index gives null, including any index when translation found no kernel.
  if (index >= kernels.kernels.size()) return nullptr;
  const KernelFunction& k = kernels.kernels[index];
  std::vector<FilterImage::Input> inputs;
  std::vector<float> params;
  std::string call = "vp_dest = p;\nreturn " + k.name + "(";
  ImageExtent dod{};
  bool anySampler = false;
  for (size_t i = 0; i < k.params.size(); ++i) {
    const KernelParam& p = k.params[i];
    const KernelArgument empty;
    // Arguments beyond args read as an all-zero KernelArgument with no image.
    const KernelArgument& a = i < args.size() ? args[i] : empty;
    if (i) call += ", ";
    // Appends component n of the argument to the parameter array and returns the GLSL that names
    // it; two float parameters become P[0] and P[1].
    auto u = [&](int n) {
      const std::string at = "P[" + std::to_string(params.size()) + "]";
      params.push_back(a.v[n]);
      return at;
    };
    switch (p.type) {
      case KernelParamType::Sampler: {
        anySampler = true;
        // A sampler is passed as its position among this call's inputs, matching the int it became
        // in translation and the vp_input dispatch.
        call += std::to_string(inputs.size());
        FilterImage::Input in;
        in.barrier = true;
        if (a.image) {
          in.image = a.image;
          dod = unite(dod, a.image->extent());
          // Without a region of interest a finite input is read whole (it stays cached); an infinite one
          // over the output's region.
          const size_t samplerIndex = inputs.size();
          // Regions of interest are matched to samplers by their order among the inputs, not by
          // parameter position.
          if (roi && samplerIndex < roi->size())
            in.roi = (*roi)[samplerIndex];
          else
            in.roi.kind = isInfinite(a.image->extent()) ? RegionOfInterest::Kind::Same
                                                        : RegionOfInterest::Kind::Everything;
        } else {
          // A missing image reads as clear everywhere.
          in.image = foundation::make<FilterImage>("return vec4(0.0);", std::vector<FilterImage::Input>{},
                                                   std::vector<float>{}, ImageExtent{0, 0, 1, 1});
        }
        inputs.push_back(std::move(in));
        break;
      }
      case KernelParamType::Float:
        call += u(0);
        break;
      case KernelParamType::Int:
        call += "int(" + u(0) + ")";
        break;
      case KernelParamType::Bool:
        call += "(" + u(0) + " != 0.0)";
        break;
      case KernelParamType::Vec2:
        call += "vec2(" + u(0) + ", " + u(1) + ")";
        break;
      case KernelParamType::Vec3: {
        // The components are fetched into locals first so that their P indices come out in
        // component order.
        std::string x = u(0), y = u(1), z = u(2);
        call += "vec3(" + x + ", " + y + ", " + z + ")";
        break;
      }
      case KernelParamType::Vec4: {
        std::string x = u(0), y = u(1), z = u(2), w = u(3);
        call += "vec4(" + x + ", " + y + ", " + z + ", " + w + ")";
        break;
      }
      case KernelParamType::Color: {
        // Colours reach kernels premultiplied.
        const float alpha = a.v[3];
        // For straight (1, 0.5, 0, 0.5) this stores 0.5, 0.25, 0 and 0.5.
        const std::string r = "P[" + std::to_string(params.size()) + "]";
        params.push_back(a.v[0] * alpha);
        const std::string g = "P[" + std::to_string(params.size()) + "]";
        params.push_back(a.v[1] * alpha);
        const std::string b = "P[" + std::to_string(params.size()) + "]";
        params.push_back(a.v[2] * alpha);
        const std::string al = "P[" + std::to_string(params.size()) + "]";
        params.push_back(alpha);
        call += "vec4(" + r + ", " + g + ", " + b + ", " + al + ")";
        break;
      }
    }
  }
  call += ");";
  // Uses the given domain, else the union of the sampler images' extents, else an infinite extent
  // for a kernel without samplers.
  ImageExtent extent = domain ? *domain : (anySampler ? dod : infiniteExtent());
  // Without a domain, samplers whose images contribute no positive width leave nothing to draw.
  if (!domain && anySampler && dod.width <= 0) return nullptr;
  if (extent.width <= 0 || extent.height <= 0) return nullptr;
  // Finite extents are clipped to the square from -1e6 to 1e6 on each axis.
  if (!isInfinite(extent)) extent = intersect(extent, {-1e6, -1e6, 2e6, 2e6});
  // vp_input / vp_extent dispatch over this call's samplers (IN…/EXT… are bound per pass).
  std::string support = "vec4 vp_input(int s, vec2 p) {\n";
  // With two samplers, vp_input(1, p) returns IN1(p); an index that names no sampler reads clear,
  // and its extent is (0, 0, 1, 1).
  for (size_t i = 0; i < inputs.size(); ++i)
    support += "  if (s == " + std::to_string(i) + ") return IN" + std::to_string(i) + "(p);\n";
  support += "  return vec4(0.0);\n}\nvec4 vp_extent(int s) {\n";
  for (size_t i = 0; i < inputs.size(); ++i)
    support += "  if (s == " + std::to_string(i) + ") return EXT" + std::to_string(i) + ";\n";
  support += "  return vec4(0.0, 0.0, 1.0, 1.0);\n}\n";
  // The call stub becomes the image's body, the translated GLSL its library, and the dispatch code
  // its support.
  auto image =
      foundation::make<FilterImage>(call, std::move(inputs), std::move(params), extent, kernels.glsl, true);
  image->setSupport(std::move(support));
  image->setOwnerName(owner);
  return image;
}

}  // namespace vp::engine::gl
