// Mesh deformers: our own patches behind the stock mesh compositions ("Mesh Twist", "Mesh Bend",
// "Mesh Bulge", "Mesh Wave", "Mesh Noise", "Mesh Jiggle"). Each moves a mesh's vertices by a formula
// of their position about a centre and an axis, makes a new mesh only when an input changed (the
// jiggle, which moves with time, every frame), and recomputes the normals of triangle meshes from the
// moved triangles so lighting follows the new shape.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/mesh_value.h"
#include "engine/patch.h"

namespace vp::engine {

namespace {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The unit vector along `a`, or `fallback` when `a` has no length.
Vec3 unit(Vec3 a, Vec3 fallback) {
  const double l = length(a);
  return l > 1e-12 ? a * (1 / l) : fallback;
}
// `v` turned by `angle` radians about the unit axis `k` (Rodrigues' formula).
Vec3 rotated(Vec3 v, Vec3 k, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return v * c + cross(k, v) * s + k * (dot(k, v) * (1 - c));
}

constexpr double kRadians = M_PI / 180.0;

// Normals of a triangle mesh from its moved triangles: each vertex the area-weighted sum of the
// faces it belongs to, kept on the side its old normal faced (files wind triangles either way).
void recomputeNormals(MeshValue& mesh, std::vector<Vec3>& sum) {
  if (mesh.normals.empty() || mesh.primitive != MeshValue::Primitive::Triangles) return;
  const size_t n = mesh.vertexCount();
  sum.assign(n, Vec3{});
  auto corner = [&](size_t i) {
    return Vec3{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
  };
  auto face = [&](size_t a, size_t b, size_t c) {
    if (a >= n || b >= n || c >= n) return;
    const Vec3 f = cross(corner(b) - corner(a), corner(c) - corner(a));
    sum[a] = sum[a] + f, sum[b] = sum[b] + f, sum[c] = sum[c] + f;
  };
  if (mesh.indices.empty())
    for (size_t i = 0; i + 2 < n; i += 3) face(i, i + 1, i + 2);
  else
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
      face(mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 old{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]};
    Vec3 m = unit(sum[i], old);
    if (dot(m, old) < 0) m = m * -1;
    mesh.normals[3 * i] = float(m.x), mesh.normals[3 * i + 1] = float(m.y),
                     mesh.normals[3 * i + 2] = float(m.z);
  }
}

// What every deformer shares: the mesh in and out, a centre and an axis as split ports, and a
// rebuild only when something changed.
class MeshDeformer : public Patch {
 public:
  explicit MeshDeformer(const PatchDescription& d) : Patch(d) {
    mesh_ = addInput("inputMesh", PortType::Mesh);
    output_ = addOutput("outputMesh", PortType::Mesh);
  }

  bool execute(RenderContext&, double time) override {
    bool changed = !built_ || movesWithTime();
    for (const auto& in : inputs()) changed = changed || in->changed();
    if (!changed) return true;
    built_ = true;
    const MeshValue* in = mesh_->meshValue();
    if (!in) {
      output_->setObject(nullptr, PortType::Mesh);
      return true;
    }
    Ref<MeshValue> out = fresh(*in);
    prepare(time);
    for (size_t i = 0; i + 2 < out->positions.size(); i += 3) {
      const Vec3 before{out->positions[i], out->positions[i + 1], out->positions[i + 2]};
      const Vec3 normal = out->normals.size() == out->positions.size()
                              ? Vec3{out->normals[i], out->normals[i + 1], out->normals[i + 2]}
                              : Vec3{0, 0, 1};
      const Vec3 after = deform(before, normal);
      out->positions[i] = float(after.x), out->positions[i + 1] = float(after.y),
      out->positions[i + 2] = float(after.z);
    }
    recomputeNormals(*out, normalSums_);
    if (movesWithTime()) spare_ = std::exchange(last_, out);
    output_->setObject(out, PortType::Mesh);
    return true;
  }

  void reset() override { built_ = false; }

 protected:
  virtual bool movesWithTime() const { return false; }
  // Reads the ports once per rebuild, before the vertices are moved.
  virtual void prepare(double time) = 0;
  // Where a vertex goes; `normal` is its normal, or +Z for meshes without normals.
  virtual Vec3 deform(Vec3 p, Vec3 normal) const = 0;

  void addVector(const char* name, InputPort* ports[3], Vec3 def) {
    const double values[3] = {def.x, def.y, def.z};
    static const char* const kAxes[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) ports[a] = addNumberInput(std::string(name) + "_" + kAxes[a], values[a]);
  }
  static Vec3 vector(InputPort* const ports[3]) {
    return {ports[0]->numberValue(), ports[1]->numberValue(), ports[2]->numberValue()};
  }

 private:
  // The mesh to fill: a new copy of the input, or, for deformers that move every frame, the one
  // handed on two frames ago once nothing but this patch holds it (ports compare meshes by identity,
  // so consecutive frames must differ; its arrays keep their room, so a steady jiggle allocates
  // nothing).
  Ref<MeshValue> fresh(const MeshValue& in) {
    if (!spare_ || spare_->retainCount() != 1) return in.copy();
    Ref<MeshValue> out = std::move(spare_);
    out->positions = in.positions;
    out->normals = in.normals;
    out->colours = in.colours;
    out->texCoords = in.texCoords;
    out->indices = in.indices;
    out->primitive = in.primitive;
    out->pointSize = in.pointSize;
    out->texture = in.texture;
    return out;
  }

  InputPort* mesh_;
  OutputPort* output_;
  Ref<MeshValue> last_, spare_;
  std::vector<Vec3> normalSums_;
  bool built_ = false;
};

// Turns the mesh about the line through the centre along the axis, by `inputAngle` degrees per unit
// of distance along the axis; distances are clamped to the range, so the ends beyond it turn as one.
class MeshTwistPatch final : public MeshDeformer {
 public:
  explicit MeshTwistPatch(const PatchDescription& d) : MeshDeformer(d) {
    angle_ = addNumberInput("inputAngle", 90);
    addVector("inputCenter", center_, {});
    addVector("inputAxis", axis_, {0, 1, 0});
    min_ = addNumberInput("inputMinimumRange", -1);
    max_ = addNumberInput("inputMaximumRange", 1);
  }

 private:
  void prepare(double) override {
    c_ = vector(center_), a_ = unit(vector(axis_), {0, 1, 0});
    perUnit_ = angle_->numberValue() * kRadians;
    lo_ = std::min(min_->numberValue(), max_->numberValue());
    hi_ = std::max(min_->numberValue(), max_->numberValue());
  }
  Vec3 deform(Vec3 p, Vec3) const override {
    const Vec3 d = p - c_;
    const double s = std::clamp(dot(d, a_), lo_, hi_);
    return c_ + rotated(d, a_, perUnit_ * s);
  }
  InputPort *angle_, *center_[3], *axis_[3], *min_, *max_;
  Vec3 c_, a_;
  double perUnit_ = 0, lo_ = 0, hi_ = 0;
};

// Bends the mesh's length (along the axis, from the centre) towards the direction, with a curvature
// of `inputAmount` per unit. With "inputPreserveDistance" (or "inputCircleBend") the axis rolls onto
// a circle of radius 1/amount, so lengths along it stay the same; otherwise each point moves sideways
// by amount·s²/2 (a parabola). Beyond the range the mesh goes on straight along the bent tangent.
class MeshBendPatch final : public MeshDeformer {
 public:
  explicit MeshBendPatch(const PatchDescription& d) : MeshDeformer(d) {
    amount_ = addNumberInput("inputAmount", 0.5);
    addVector("inputCenter", center_, {});
    addVector("inputAxis", axis_, {0, 1, 0});
    addVector("inputDirection", direction_, {0, 0, 1});
    min_ = addNumberInput("inputMinimumRange", -1);
    max_ = addNumberInput("inputMaximumRange", 1);
    preserve_ = addBooleanInput("inputPreserveDistance", true);
    circle_ = addBooleanInput("inputCircleBend", false);
  }

 private:
  void prepare(double) override {
    c_ = vector(center_), a_ = unit(vector(axis_), {0, 1, 0});
    // The bend direction made perpendicular to the axis (any perpendicular when it lies along it).
    Vec3 b = vector(direction_);
    b = b - a_ * dot(b, a_);
    Vec3 any = std::abs(a_.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    b_ = unit(b, unit(any - a_ * dot(any, a_), {1, 0, 0}));
    k_ = amount_->numberValue();
    lo_ = std::min(min_->numberValue(), max_->numberValue());
    hi_ = std::max(min_->numberValue(), max_->numberValue());
    arc_ = preserve_->booleanValue() || circle_->booleanValue();
  }
  Vec3 deform(Vec3 p, Vec3) const override {
    const Vec3 d = p - c_;
    const double s = dot(d, a_), u = dot(d, b_);
    const Vec3 rest = d - a_ * s - b_ * u;  // the part across both, untouched
    const double inside = std::clamp(s, lo_, hi_), beyond = s - inside;
    double along, side, tangentA, tangentB;
    if (arc_ && std::abs(k_) > 1e-9) {
      // Rolled onto a circle about the point 1/k along the direction; the side offset u keeps its
      // distance from the bent axis.
      const double theta = k_ * inside, radius = 1 / k_;
      along = (radius - u) * std::sin(theta);
      side = radius - (radius - u) * std::cos(theta);
      tangentA = std::cos(theta), tangentB = std::sin(theta);
    } else {
      along = s - beyond;
      side = u + k_ * inside * inside / 2;
      tangentA = 1, tangentB = k_ * inside;
    }
    along += beyond * tangentA;
    side += beyond * tangentB;
    return c_ + a_ * along + b_ * side + rest;
  }
  InputPort *amount_, *center_[3], *axis_[3], *direction_[3], *min_, *max_, *preserve_, *circle_;
  Vec3 c_, a_, b_;
  double k_ = 0, lo_ = 0, hi_ = 0;
  bool arc_ = true;
};

// Swells the mesh about a point: within the radius every point moves away from it by a factor
// 1 + amount·(1 − (d/r)²)², so the middle grows most and the rim joins the rest smoothly.
class MeshBulgePatch final : public MeshDeformer {
 public:
  explicit MeshBulgePatch(const PatchDescription& d) : MeshDeformer(d) {
    addVector("inputPosition", position_, {});
    amount_ = addNumberInput("inputAmount", 0.5);
    radius_ = addNumberInput("inputRadius", 1);
  }

 private:
  void prepare(double) override {
    p0_ = vector(position_), amount_now_ = amount_->numberValue(), r_ = std::abs(radius_->numberValue());
  }
  Vec3 deform(Vec3 p, Vec3) const override {
    const Vec3 d = p - p0_;
    if (r_ <= 0) return p;
    const double q = dot(d, d) / (r_ * r_);
    if (q >= 1) return p;
    const double f = (1 - q) * (1 - q);
    return p0_ + d * (1 + amount_now_ * f);
  }
  InputPort *position_[3], *amount_, *radius_;
  Vec3 p0_;
  double amount_now_ = 0, r_ = 1;
};

// Ripples spreading from the centre: each point moves along the axis by
// amplitude·sin(2π(frequency·ρ − phase)), ρ its distance from the axis line through the centre.
class MeshWavePatch final : public MeshDeformer {
 public:
  explicit MeshWavePatch(const PatchDescription& d) : MeshDeformer(d) {
    addVector("inputCenter", center_, {});
    addVector("inputAxis", axis_, {0, 0, 1});
    phase_ = addNumberInput("inputPhase", 0);
    amplitude_ = addNumberInput("inputAmplitude", 0.05);
    frequency_ = addNumberInput("inputFrequency", 4);
  }

 private:
  void prepare(double) override {
    c_ = vector(center_), a_ = unit(vector(axis_), {0, 0, 1});
    phase_now_ = phase_->numberValue(), amplitude_now_ = amplitude_->numberValue();
    frequency_now_ = frequency_->numberValue();
  }
  Vec3 deform(Vec3 p, Vec3) const override {
    const Vec3 d = p - c_;
    const double rho = length(d - a_ * dot(d, a_));
    return p + a_ * (amplitude_now_ * std::sin(2 * M_PI * (frequency_now_ * rho - phase_now_)));
  }
  InputPort *center_[3], *axis_[3], *phase_, *amplitude_, *frequency_;
  Vec3 c_, a_;
  double phase_now_ = 0, amplitude_now_ = 0, frequency_now_ = 0;
};

// Smooth value noise in [0, 1]: a lattice of hashed values, blended with a quintic curve.
double lattice(int x, int y, int z) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu;
  h ^= h >> 15, h *= 0x2c1b3c6du, h ^= h >> 12, h *= 0x297a2d39u, h ^= h >> 15;
  return double(h) / 4294967295.0;
}
double valueNoise(Vec3 p) {
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int x = int(fx), y = int(fy), z = int(fz);
  auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  const double u = fade(p.x - fx), v = fade(p.y - fy), w = fade(p.z - fz);
  auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  double plane[2];
  for (int k = 0; k < 2; ++k)
    plane[k] = mix(mix(lattice(x, y, z + k), lattice(x + 1, y, z + k), u),
                   mix(lattice(x, y + 1, z + k), lattice(x + 1, y + 1, z + k), u), v);
  return mix(plane[0], plane[1], w);
}

// Roughens the mesh: each point moves along its normal (+Z without normals) by an amount between
// the minimum and maximum noise, from octaves of value noise about the centre. Each octave is
// `lacunarity` times finer than the last and weighs (1/lacunarity)^attenuation as much; the sum is
// normalised, so the offset stays within the two bounds. The phase slides the noise through space.
class MeshNoisePatch final : public MeshDeformer {
 public:
  explicit MeshNoisePatch(const PatchDescription& d) : MeshDeformer(d) {
    addVector("inputCenter", center_, {});
    min_ = addNumberInput("inputMinimumNoise", 0);
    max_ = addNumberInput("inputMaximumNoise", 0.1);
    phase_ = addNumberInput("inputPhase", 0);
    lacunarity_ = addNumberInput("inputLacunarity", 2);
    octaves_ = addNumberInput("inputOctaves", 1);
    frequency_ = addNumberInput("inputFrequency", 2);
    attenuation_ = addNumberInput("inputAttenuation", 1);
  }

 private:
  void prepare(double) override {
    c_ = vector(center_), lo_ = min_->numberValue(), hi_ = max_->numberValue();
    phase_now_ = phase_->numberValue(), frequency_now_ = frequency_->numberValue();
    lacunarity_now_ = std::max(1.0, lacunarity_->numberValue());
    octaveCount_ = int(std::clamp(std::round(octaves_->numberValue()), 1.0, 8.0));
    attenuation_now_ = attenuation_->numberValue();
  }
  Vec3 deform(Vec3 p, Vec3 normal) const override {
    const Vec3 q = (p - c_) * frequency_now_ + Vec3{phase_now_, phase_now_, phase_now_};
    double sum = 0, weights = 0, scale = 1, weight = 1;
    const double falloff = std::pow(1 / lacunarity_now_, attenuation_now_);
    for (int o = 0; o < octaveCount_; ++o) {
      // Each octave shifted so their lattices do not line up.
      sum += weight * valueNoise(q * scale + Vec3{17.0 * o, 31.0 * o, 47.0 * o});
      weights += weight;
      scale *= lacunarity_now_, weight *= falloff;
    }
    const double n = weights > 0 ? sum / weights : 0;
    return p + unit(normal, {0, 0, 1}) * (lo_ + (hi_ - lo_) * n);
  }
  InputPort *center_[3], *min_, *max_, *phase_, *lacunarity_, *octaves_, *frequency_, *attenuation_;
  Vec3 c_;
  double lo_ = 0, hi_ = 0, phase_now_ = 0, frequency_now_ = 0, lacunarity_now_ = 2, attenuation_now_ = 1;
  int octaveCount_ = 1;
};

// Shakes the mesh as time goes: it is first scaled and turned (degrees about X, then Y, then Z) about
// the centre, then the points within the radius of the position tremble, twice a second, in waves
// running through the mesh, by up to amount × 5% of the radius (fading to nothing at the rim), along the
// direction or, where the direction is zero, along their normals.
class MeshJigglePatch final : public MeshDeformer {
 public:
  explicit MeshJigglePatch(const PatchDescription& d) : MeshDeformer(d) {
    setPatchKind(PatchKind::Provider);
    amount_ = addNumberInput("inputAmount", 1);
    radius_ = addNumberInput("inputRadius", 1);
    addVector("inputPosition", position_, {});
    addVector("inputRotation", rotation_, {});
    addVector("inputScaling", scaling_, {1, 1, 1});
    addVector("inputCenter", center_, {});
    addVector("inputDirection", direction_, {});
  }

 private:
  bool movesWithTime() const override { return true; }
  void prepare(double time) override {
    time_ = time, amount_now_ = amount_->numberValue(), r_ = std::abs(radius_->numberValue());
    p0_ = vector(position_), turn_ = vector(rotation_) * kRadians, scale_ = vector(scaling_);
    c_ = vector(center_), direction_now_ = vector(direction_);
  }
  Vec3 deform(Vec3 p, Vec3 normal) const override {
    Vec3 d = p - c_;
    d = {d.x * scale_.x, d.y * scale_.y, d.z * scale_.z};
    d = rotated(d, {1, 0, 0}, turn_.x);
    d = rotated(d, {0, 1, 0}, turn_.y);
    d = rotated(d, {0, 0, 1}, turn_.z);
    const Vec3 placed = c_ + d;
    if (r_ <= 0) return placed;
    const double q = dot(placed - p0_, placed - p0_) / (r_ * r_);
    if (q >= 1) return placed;
    // The phase follows the position, so neighbours move together (a wobble, not a crumple) and
    // vertices repeated along a seam stay joined.
    const Vec3 from = placed - p0_;
    const double phase = 2 * M_PI * (from.x * 1.1 + from.y * 1.3 + from.z * 0.7) / r_;
    const double shake = amount_now_ * 0.05 * r_ * (1 - q) * std::sin(2 * M_PI * 2 * time_ + phase);
    const Vec3 way = unit(direction_now_, unit(normal, {0, 0, 1}));
    return placed + way * shake;
  }
  InputPort *amount_, *radius_, *position_[3], *rotation_[3], *scaling_[3], *center_[3], *direction_[3];
  Vec3 p0_, turn_, scale_{1, 1, 1}, c_, direction_now_;
  double time_ = 0, amount_now_ = 0, r_ = 1;
};

}  // namespace

void registerMeshDeformerPatches(PatchRegistry& r) {
  r.registerClass("VPMeshTwist", &makePatch<MeshTwistPatch>);
  r.registerClass("VPMeshBend", &makePatch<MeshBendPatch>);
  r.registerClass("VPMeshBulge", &makePatch<MeshBulgePatch>);
  r.registerClass("VPMeshWave", &makePatch<MeshWavePatch>);
  r.registerClass("VPMeshNoise", &makePatch<MeshNoisePatch>);
  r.registerClass("VPMeshJiggle", &makePatch<MeshJigglePatch>);
}

}  // namespace vp::engine
