// The particle system: a fountain of squares (textured by an image when one is given) leaving an
// emitter point with random velocities and sizes, falling by gravity, pulled back towards the
// emitter by attraction, changing size and colour by per-second deltas, and re-born at the emitter
// when their life time is over. Velocities are in units per second, gravity and attraction in units
// per second squared. Births are spread evenly over a life time so the flow is steady, and the node's
// "startUpDelay" seconds are simulated before the first frame so that the picture starts full.
// Random draws come from the node's "randomSeed", so a composition plays the same each time.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/gl/image.h"
#include "engine/patch.h"
#include "engine/patches/drawing_support.h"

namespace vp::engine {

namespace {

using namespace drawing;

class ParticleSystemPatch final : public DrawingPatch {
 public:
  static constexpr uint32_t kMaxParticles = 65536;
  static constexpr double kStep = 1.0 / 60;     // simulation step, seconds
  static constexpr double kMaxCatchUp = 120.0;  // longest stretch simulated at once, seconds

  explicit ParticleSystemPatch(const PatchDescription& d) : DrawingPatch(d) {
    const int64_t stored = stateInteger(state(), "particleCount", 256);
    count_ =
        addIndexInput("inputCount", static_cast<uint32_t>(std::clamp<int64_t>(stored, 0, kMaxParticles)));
    position_[0] = addNumberInput("inputPositionX", 0);
    position_[1] = addNumberInput("inputPositionY", 0);
    position_[2] = addNumberInput("inputPositionZ", 0);
    static const char* const kAxes = "XYZ";
    for (int a = 0; a < 3; ++a) {
      const std::string axis(1, kAxes[a]);
      velocityMin_[a] = addNumberInput("inputVelocityMin" + axis, a == 1 ? 0.1 : -0.1);
      velocityMax_[a] = addNumberInput("inputVelocityMax" + axis, a == 1 ? 0.5 : 0.1);
    }
    minSize_ = addNumberInput("inputMinSize", 0.02);
    maxSize_ = addNumberInput("inputMaxSize", 0.05);
    lifeTime_ = addNumberInput("inputLifeTime", 2);
    colour_ = addColorInput("inputColor", kWhite);
    deltas_[0] = addNumberInput("inputRedDelta", 0);
    deltas_[1] = addNumberInput("inputGreenDelta", 0);
    deltas_[2] = addNumberInput("inputBlueDelta", 0);
    deltas_[3] = addNumberInput("inputOpacityDelta", 0);
    sizeDelta_ = addNumberInput("inputSizeDelta", 0);
    gravity_ = addNumberInput("inputGravity", 0);
    attraction_ = addNumberInput("inputAttraction", 0);
    image_ = addInput("inputImage", PortType::Image);
    blending_ = addIndexInput("inputBlending", static_cast<uint32_t>(gl::BlendMode::Over));
    seed_ = static_cast<uint32_t>(stateInteger(state(), "randomSeed", 1));
    startUpDelay_ = std::clamp(stateNumber(state(), "startUpDelay", 0.0), 0.0, kMaxCatchUp);
  }

  void reset() override {
    DrawingPatch::reset();
    started_ = false;
  }

  bool execute(RenderContext& ctx, double time) override {
    const uint32_t wanted = std::min(count_->indexValue(), kMaxParticles);
    if (!started_ || time < lastTime_) {
      start(wanted);
      lastTime_ = time;
      advance(startUpDelay_);
    } else {
      if (wanted != particles_.size()) resize(wanted);
      advance(std::min(time - lastTime_, kMaxCatchUp));
      lastTime_ = time;
    }
    if (!canDraw(ctx) || particles_.empty()) return true;
    draw(ctx);
    return true;
  }

 private:
  struct Particle {
    float position[3], velocity[3], colour[4];
    float size, age, life;
  };
  struct DrawVertex {
    float position[3], colour[4], texCoord[2];
  };

  void start(uint32_t count) {
    started_ = true;
    random_.seed(seed_);
    particles_.assign(count, Particle{});
    vertices_.resize(static_cast<size_t>(count) * 6);
    const double life = std::max(lifeTime_->numberValue(), kStep);
    // Staggered: particle i is born i/count of a life time after the first, so births are steady.
    for (uint32_t i = 0; i < count; ++i) {
      particles_[i].life = 0;
      particles_[i].age = -static_cast<float>(life * i / count);
    }
  }

  // A changed count keeps the particles in flight: extra ones are dropped, new ones are born over
  // the next life time as the first ones were.
  void resize(uint32_t count) {
    const size_t before = particles_.size();
    particles_.resize(count);
    vertices_.resize(static_cast<size_t>(count) * 6);
    const double life = std::max(lifeTime_->numberValue(), kStep);
    for (size_t i = before; i < count; ++i) {
      particles_[i] = Particle{};
      particles_[i].age = -static_cast<float>(life * double(i - before) / double(count - before));
    }
  }

  float uniform(double lo, double hi) {
    if (!(hi > lo)) return static_cast<float>(lo);
    return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(random_));
  }

  void birth(Particle& p, float age) {
    for (int a = 0; a < 3; ++a) {
      p.position[a] = static_cast<float>(position_[a]->numberValue());
      p.velocity[a] = uniform(velocityMin_[a]->numberValue(), velocityMax_[a]->numberValue());
    }
    const RGBA c = colour_->colorValue();
    p.colour[0] = c.r, p.colour[1] = c.g, p.colour[2] = c.b, p.colour[3] = c.a;
    p.size = uniform(minSize_->numberValue(), maxSize_->numberValue());
    p.life = static_cast<float>(std::max(lifeTime_->numberValue(), kStep));
    p.age = age;
  }

  void advance(double seconds) {
    if (!(seconds > 0)) return;
    const float gravity = float(gravity_->numberValue()), attraction = float(attraction_->numberValue());
    const float sizeDelta = float(sizeDelta_->numberValue());
    float deltas[4];
    for (int c = 0; c < 4; ++c) deltas[c] = float(deltas_[c]->numberValue());
    float emitter[3];
    for (int a = 0; a < 3; ++a) emitter[a] = float(position_[a]->numberValue());
    const int steps = std::max(1, static_cast<int>(std::ceil(seconds / kStep)));
    const float dt = static_cast<float>(seconds / steps);
    for (int step = 0; step < steps; ++step) {
      for (Particle& p : particles_) {
        p.age += dt;
        if (p.age < 0) continue;  // not born yet
        if (p.life == 0 || p.age >= p.life) {
          birth(p, p.life == 0 ? p.age : p.age - p.life);
          continue;
        }
        p.velocity[1] -= gravity * dt;
        for (int a = 0; a < 3; ++a) {
          p.velocity[a] += attraction * (emitter[a] - p.position[a]) * dt;
          p.position[a] += p.velocity[a] * dt;
        }
        p.size = std::max(0.0f, p.size + sizeDelta * dt);
        for (int c = 0; c < 4; ++c) p.colour[c] = std::clamp(p.colour[c] + deltas[c] * dt, 0.0f, 1.0f);
      }
    }
  }

  void draw(RenderContext& ctx) {
    // A textured particle is drawn premultiplied, like the image, so its colour is premultiplied too.
    const Image* picture = image_->imageValue();
    const bool textured = picture && gl::bindImage(*ctx.gl, picture);
    if (picture && !textured) glDisable(GL_TEXTURE_2D);
    size_t n = 0;
    for (const Particle& p : particles_) {
      if (p.age < 0 || p.life == 0 || p.size <= 0) continue;
      const float h = p.size / 2;
      const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
      const float texCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int i : {0, 1, 2, 0, 2, 3}) {
        DrawVertex& v = vertices_[n++];
        v.position[0] = p.position[0] + corners[i][0];
        v.position[1] = p.position[1] + corners[i][1];
        v.position[2] = p.position[2];
        const float alpha = textured ? p.colour[3] : 1.0f;
        v.colour[0] = p.colour[0] * alpha, v.colour[1] = p.colour[1] * alpha,
        v.colour[2] = p.colour[2] * alpha;
        v.colour[3] = p.colour[3];
        v.texCoord[0] = texCoords[i][0], v.texCoord[1] = texCoords[i][1];
      }
    }
    if (n == 0) {
      if (textured) gl::unbindImage(*ctx.gl);
      return;
    }
    gl::applyBlendMode(gl::blendModeFromIndex(indexOf(blending_), gl::BlendMode::Over), textured);
    gl::applyDepthMode(gl::DepthMode::None);
    gl::applyCullMode(gl::CullMode::None);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(DrawVertex), &vertices_[0].position);
    glColorPointer(4, GL_FLOAT, sizeof(DrawVertex), &vertices_[0].colour);
    if (textured) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, sizeof(DrawVertex), &vertices_[0].texCoord);
    }
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (textured) gl::unbindImage(*ctx.gl);
  }

  InputPort *count_, *position_[3], *velocityMin_[3], *velocityMax_[3], *minSize_, *maxSize_, *lifeTime_,
      *colour_, *deltas_[4], *sizeDelta_, *gravity_, *attraction_, *image_, *blending_;
  uint32_t seed_;
  double startUpDelay_;
  bool started_ = false;
  double lastTime_ = 0;
  std::mt19937 random_;
  std::vector<Particle> particles_;
  std::vector<DrawVertex> vertices_;
};

}  // namespace

void registerParticlePatches(PatchRegistry& r) {
  r.registerClass("QCParticleSystem", &makePatch<ParticleSystemPatch>);
}

}  // namespace vp::engine
