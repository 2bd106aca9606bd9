// Patches that carry code: math expressions (muParser), JavaScript (Duktape) and string formats.
#include <duktape.h>
#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "engine/frame_watch.h"
#include "engine/internal.h"

namespace vp::engine {

using foundation::as;
using foundation::Kind;

namespace {

// ---------------------------------------------------------------------------------------------
// Expression: every free variable of the formula is an input port, in order of appearance.

double fnNot(double a) { return a == 0 ? 1 : 0; }
double fnMod(double a, double b) { return b == 0 ? 0 : std::fmod(a, b); }
double fnFloor(double a) { return std::floor(a); }
double fnCeil(double a) { return std::ceil(a); }
double fnRound(double a) { return std::round(a); }
double fnTrunc(double a) { return std::trunc(a); }
double fnFract(double a) { return a - std::floor(a); }
double fnAtan2(double a, double b) { return std::atan2(a, b); }
double fnPow(double a, double b) { return std::pow(a, b); }
double fnClamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
double fnDeg(double a) { return a * 180.0 / M_PI; }
double fnRad(double a) { return a * M_PI / 180.0; }

class Expression final : public Patch {
 public:
  explicit Expression(const PatchDescription& d) : Patch(d) {
    out_ = addOutput("outputResult", PortType::Number);
    std::string text = stateString(state(), "expression", "0");
    for (char& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    try {
      parser_.SetVarFactory(&Expression::makeVariable, this);
      parser_.DefineConst("pi", M_PI);
      parser_.DefineConst("PI", M_PI);
      parser_.DefineConst("true", 1);
      parser_.DefineConst("false", 0);
      parser_.DefineInfixOprt("!", fnNot);
      parser_.DefineOprt("%", fnMod, mu::prMUL_DIV, mu::oaLEFT);
      parser_.DefineFun("floor", fnFloor);
      parser_.DefineFun("ceil", fnCeil);
      parser_.DefineFun("round", fnRound);
      parser_.DefineFun("trunc", fnTrunc);
      parser_.DefineFun("fract", fnFract);
      parser_.DefineFun("atan2", fnAtan2);
      parser_.DefineFun("pow", fnPow);
      parser_.DefineFun("mod", fnMod);
      parser_.DefineFun("clamp", fnClamp);
      parser_.DefineFun("deg", fnDeg);
      parser_.DefineFun("rad", fnRad);
      parser_.SetExpr(text);
      parser_.GetUsedVar();  // parses now, which creates the variables
      valid_ = true;
    } catch (const mu::Parser::exception_type& e) {
      error_ = e.GetMsg();
      logEngine("expression of '%s' does not parse (\"%s\"): %s; its result stays 0", key().c_str(),
                text.c_str(), error_.c_str());
    }
  }
  bool execute(RenderContext&, double) override {
    if (!valid_) {
      out_->setNumber(0);
      return false;
    }
    for (size_t i = 0; i < inputs_.size(); ++i) storage_[i] = inputs_[i]->numberValue();
    try {
      out_->setNumber(parser_.Eval());
    } catch (const mu::Parser::exception_type& e) {
      if (!evalLogged_) {
        evalLogged_ = true;
        logEngine("expression of '%s' cannot be evaluated: %s", key().c_str(), e.GetMsg().c_str());
      }
      out_->setNumber(0);
      return false;
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  static double* makeVariable(const char* name, void* self) {
    auto* e = static_cast<Expression*>(self);
    e->storage_.push_back(0);
    InputPort* in = e->inputNamed(name);
    if (!in) in = e->addNumberInput(name, 0);
    e->inputs_.push_back(in);
    return &e->storage_.back();
  }

  mu::Parser parser_;
  std::deque<double> storage_;  // stable addresses for the parser's variables
  std::vector<InputPort*> inputs_;
  OutputPort* out_;
  bool valid_ = false, evalLogged_ = false;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// JavaScript

constexpr int kMaxDepth = 32;

void pushObject(duk_context* ctx, const Object* o, int depth);

// Images cross into scripts as opaque objects holding a reference: a script can hand them on (to an
// output, into a structure) but not look inside. The reference goes when the script drops it.
constexpr const char* kImageProperty =
    "\xFF"
    "image";

duk_ret_t releaseImage(duk_context* ctx) {
  duk_get_prop_string(ctx, 0, kImageProperty);
  if (const auto* image = static_cast<const Object*>(duk_get_pointer(ctx, -1))) image->release();
  duk_pop(ctx);
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_string(ctx, 0, kImageProperty);
  return 0;
}

void pushImage(duk_context* ctx, const Object* image) {
  if (!image) {
    duk_push_null(ctx);
    return;
  }
  const duk_idx_t obj = duk_push_object(ctx);
  image->retain();
  duk_push_pointer(ctx, const_cast<Object*>(image));
  duk_put_prop_string(ctx, obj, kImageProperty);
  duk_push_c_function(ctx, releaseImage, 1);
  duk_set_finalizer(ctx, obj);
}

// The image an opaque script object stands for, or null.
const Image* imageAt(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  duk_get_prop_string(ctx, idx, kImageProperty);
  const auto* o = static_cast<const Object*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return dynamic_cast<const Image*>(o);
}

void pushValue(duk_context* ctx, const PortValue& v) {
  switch (v.carried) {
    case PortType::Number:
      duk_push_number(ctx, v.number);
      break;
    case PortType::Index:
      duk_push_number(ctx, double(toIndex(v)));
      break;
    case PortType::Boolean:
      duk_push_boolean(ctx, v.number != 0);
      break;
    case PortType::Color: {
      duk_idx_t obj = duk_push_object(ctx);
      duk_push_number(ctx, v.color.r), duk_put_prop_string(ctx, obj, "red");
      duk_push_number(ctx, v.color.g), duk_put_prop_string(ctx, obj, "green");
      duk_push_number(ctx, v.color.b), duk_put_prop_string(ctx, obj, "blue");
      duk_push_number(ctx, v.color.a), duk_put_prop_string(ctx, obj, "alpha");
      break;
    }
    case PortType::Image:
      pushImage(ctx, v.object.get());
      break;
    default:
      pushObject(ctx, v.object.get(), 0);
      break;
  }
}

void pushObject(duk_context* ctx, const Object* o, int depth) {
  if (!o || depth > kMaxDepth) {
    duk_push_null(ctx);
    return;
  }
  switch (o->kind()) {
    case Kind::Number: {
      auto* n = static_cast<const foundation::Number*>(o);
      if (n->isBoolean())
        duk_push_boolean(ctx, n->boolValue());
      else
        duk_push_number(ctx, n->doubleValue());
      break;
    }
    case Kind::String: {
      auto* s = static_cast<const String*>(o);
      duk_push_lstring(ctx, s->c_str(), s->str().size());
      break;
    }
    case Kind::Array: {
      duk_idx_t arr = duk_push_array(ctx);
      duk_uarridx_t i = 0;
      for (const auto& it : *static_cast<const Array*>(o)) {
        pushObject(ctx, it.get(), depth + 1);
        duk_put_prop_index(ctx, arr, i++);
      }
      break;
    }
    case Kind::Dictionary: {
      duk_idx_t obj = duk_push_object(ctx);
      for (const auto& e : *static_cast<const Dictionary*>(o)) {
        pushObject(ctx, e.value.get(), depth + 1);
        duk_put_prop_lstring(ctx, obj, e.key->c_str(), e.key->str().size());
      }
      break;
    }
    case Kind::Color: {
      auto* c = static_cast<const foundation::Color*>(o);
      PortValue v;
      v.carried = PortType::Color;
      v.color = RGBA{c->r, c->g, c->b, c->a};
      pushValue(ctx, v);
      break;
    }
    default:
      if (dynamic_cast<const Image*>(o))
        pushImage(ctx, o);
      else
        duk_push_null(ctx);
      break;
  }
}

// Reads the value at idx as an object: arrays become Arrays, other objects Dictionaries (in
// enumeration order), numbers Numbers, strings Strings, booleans booleans.
Ref<Object> readObject(duk_context* ctx, duk_idx_t idx, int depth) {
  idx = duk_normalize_index(ctx, idx);
  if (depth > kMaxDepth) return nullptr;
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NUMBER:
      return foundation::Number::withDouble(duk_get_number(ctx, idx));
    case DUK_TYPE_BOOLEAN:
      return foundation::Number::withBool(duk_get_boolean(ctx, idx));
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, idx, &n);
      return String::with(std::string_view(s, n));
    }
    case DUK_TYPE_OBJECT: {
      if (duk_is_function(ctx, idx)) return nullptr;
      if (const Image* image = imageAt(ctx, idx)) return Ref<Object>(const_cast<Image*>(image));
      if (duk_is_array(ctx, idx)) {
        auto a = make<MutableArray>();
        duk_size_t n = duk_get_length(ctx, idx);
        for (duk_size_t i = 0; i < n && i < (1u << 20); ++i) {
          duk_get_prop_index(ctx, idx, duk_uarridx_t(i));
          auto v = readObject(ctx, -1, depth + 1);
          duk_pop(ctx);
          a->addObject(v ? v : Ref<Object>(make<Dictionary>()));
        }
        return a;
      }
      auto d = make<MutableDictionary>();
      duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY);
      while (duk_next(ctx, -1, 1)) {
        duk_size_t kn = 0;
        const char* k = duk_get_lstring(ctx, -2, &kn);
        if (k) {
          if (auto v = readObject(ctx, -1, depth + 1)) d->setObject(v, std::string_view(k, kn));
        }
        duk_pop_2(ctx);
      }
      duk_pop(ctx);
      return d;
    }
    default:
      return nullptr;
  }
}

PortType jsType(std::string_view t) {
  if (t == "__number") return PortType::Number;
  if (t == "__index") return PortType::Index;
  if (t == "__boolean") return PortType::Boolean;
  if (t == "__string") return PortType::String;
  if (t == "__structure") return PortType::Structure;
  if (t == "__image") return PortType::Image;
  if (t == "__color") return PortType::Color;
  return PortType::Virtual;
}

// A declared parameter; `count` > 0 for an array parameter ("__number v[3]"), which becomes the
// ports v_0, v_1, ... and reaches the script as an array.
struct Param {
  PortType type;
  std::string name;
  int count = 0;
};

bool identStart(char c) { return std::isalpha(uint8_t(c)) || c == '_' || c == '$'; }
bool identChar(char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '$'; }
void skipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
}
std::string identifierAt(const std::string& s, size_t& i) {
  size_t start = i;
  if (i < s.size() && identStart(s[i]))
    while (i < s.size() && identChar(s[i])) ++i;
  return s.substr(start, i - start);
}

// "__type name" or "__type name[N]", comma separated. Scripts are scanned by hand rather than with
// std::regex, whose recursion grows with the text and could exhaust the stack on a large script.
std::vector<Param> parseParams(const std::string& list) {
  std::vector<Param> out;
  size_t i = 0;
  while (i < list.size()) {
    skipSpace(list, i);
    std::string type = identifierAt(list, i);
    skipSpace(list, i);
    std::string name = identifierAt(list, i);
    skipSpace(list, i);
    int count = 0;
    if (i < list.size() && list[i] == '[') {
      ++i;
      while (i < list.size() && std::isdigit(uint8_t(list[i])) && count < 1000)
        count = count * 10 + (list[i++] - '0');
      while (i < list.size() && list[i] != ']' && list[i] != ',') ++i;
      if (i < list.size() && list[i] == ']') ++i;
      count = std::clamp(count, 1, 256);
    }
    if (type.size() > 2 && type.compare(0, 2, "__") == 0 && !name.empty())
      out.push_back({jsType(type), name, count});
    while (i < list.size() && list[i] != ',') ++i;
    if (i < list.size()) ++i;
  }
  return out;
}

// Finds "function (outputs) main (inputs)"; fills the two lists and the span it covers.
bool findSignature(const std::string& s, std::string& outs, std::string& ins, size_t& begin, size_t& end) {
  for (size_t at = s.find("function"); at != std::string::npos; at = s.find("function", at + 1)) {
    size_t i = at + 8;
    skipSpace(s, i);
    if (i >= s.size() || s[i] != '(') continue;
    size_t close = s.find(')', i);
    if (close == std::string::npos) return false;
    size_t j = close + 1;
    skipSpace(s, j);
    if (s.compare(j, 4, "main") != 0) continue;
    j += 4;
    skipSpace(s, j);
    if (j >= s.size() || s[j] != '(') continue;
    size_t close2 = s.find(')', j);
    if (close2 == std::string::npos) return false;
    outs = s.substr(i + 1, close - i - 1);
    ins = s.substr(j + 1, close2 - j - 1);
    begin = at;
    end = close2 + 1;
    return true;
  }
  return false;
}

// Typed declarations in a body ("__structure s = ...") are plain variables.
std::string untypeDeclarations(const std::string& s) {
  static const char* kTypes[] = {"__number",    "__index", "__boolean", "__string",
                                 "__structure", "__image", "__virtual", "__color"};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool replaced = false;
    if (s[i] == '_' && (i == 0 || !identChar(s[i - 1]))) {
      for (const char* t : kTypes) {
        size_t n = std::strlen(t);
        if (s.compare(i, n, t) == 0) {
          size_t j = i + n;
          if (j < s.size() && std::isspace(uint8_t(s[j]))) {
            skipSpace(s, j);
            if (j < s.size() && identStart(s[j])) {
              out += "var ";
              i = j;
              replaced = true;
            }
          }
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

void fatalHandler(void*, const char* msg) {
  // Reached only for errors outside protected calls; nothing sane is left to do.
  logEngine("JavaScript engine failure: %s", msg ? msg : "");
  std::abort();
}

// Every script runs under a time budget per call and a memory cap per patch. A script that runs past
// either is stopped for good: its patch outputs its defaults and the composition plays on.
constexpr int64_t kScriptCallBudgetNs = 250'000'000;
constexpr size_t kScriptHeapCap = size_t(64) << 20;

// The budget counts the processor time the script's thread spends, so that a busy machine does not
// stop a script that merely waited for a core.
int64_t scriptClockNs() noexcept {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The heap's allocation account and the deadline of the call in progress; Duktape's user data.
// Reading the thread's processor clock is a system call, dearer than a short script: a call's budget
// starts at the first clock read inside it (the interpreter's first check, at most 16 Ki instructions
// in, or its 64th allocation), so that calls shorter than that never read the clock at all.
constexpr int64_t kNoCall = INT64_MAX;
constexpr int64_t kClockNotRead = INT64_MAX - 1;
struct ScriptLimits {
  int64_t deadlineNs = kNoCall;  // kClockNotRead until the call's first clock read
  int64_t budgetNs = 0;          // the budget of the call in progress
  int64_t startNs = 0;           // its first clock read
  uint32_t allocations = 0;
  size_t used = 0;
  size_t cap = kScriptHeapCap;
  bool overTime = false, overMemory = false, cancelled = false;

  void beginCall(int64_t budget) noexcept {
    budgetNs = budget;
    startNs = 0;
    deadlineNs = kClockNotRead;
  }
  void endCall() noexcept { deadlineNs = kNoCall; }
  // Reads the clock: true once the call in progress has spent its budget.
  bool pastDeadlineNow() noexcept {
    if (deadlineNs == kNoCall) return false;
    const int64_t now = scriptClockNs();
    if (deadlineNs == kClockNotRead) {
      startNs = now;
      deadlineNs = now + budgetNs;
      return false;
    }
    return now > deadlineNs;
  }
  // Processor time spent since the call's first clock read (0 when it never read the clock).
  int64_t spentNs() const noexcept { return deadlineNs == kClockNotRead ? 0 : scriptClockNs() - startNs; }
};

// Each block carries its size in front, so that frees and reallocations keep the account exact.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

// The interpreter checks the time between instructions only; a built-in (join, concat, sort) can
// churn for seconds in between. Its allocations are where it can be stopped: past the deadline they
// fail, which ends the script with an error.
bool pastDeadline(ScriptLimits* l) noexcept {
  if (l->overTime) return l->deadlineNs != kNoCall;
  if ((++l->allocations & 63) != 0 || !l->pastDeadlineNow()) return false;
  l->overTime = true;
  return true;
}

void* limitedAlloc(void* udata, duk_size_t size) {
  auto* l = static_cast<ScriptLimits*>(udata);
  if (size == 0 || pastDeadline(l)) return nullptr;
  if (size > l->cap - std::min(l->cap, l->used)) {
    l->overMemory = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  l->used += size;
  return block + kBlockHeader;
}

void limitedFree(void* udata, void* ptr) {
  if (!ptr) return;
  auto* l = static_cast<ScriptLimits*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  l->used -= size;
  std::free(block);
}

void* limitedRealloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return limitedAlloc(udata, size);
  if (size == 0) {
    limitedFree(udata, ptr);
    return nullptr;
  }
  auto* l = static_cast<ScriptLimits*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kBlockHeader;
  size_t old;
  std::memcpy(&old, block, sizeof old);
  if (size > old && pastDeadline(l)) return nullptr;
  if (size > old && size - old > l->cap - std::min(l->cap, l->used)) {
    l->overMemory = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  l->used = l->used - old + size;
  return grown + kBlockHeader;
}

}  // namespace
}  // namespace vp::engine

// Called by the interpreter every few hundred thousand instructions; true ends the script with an
// error it cannot keep catching.
extern "C" int vp_duktape_exec_timeout_check(void* udata) {
  auto* l = static_cast<vp::engine::ScriptLimits*>(udata);
  if (!l) return 0;
  // The clock first, so that a call cut short below has its start on record.
  const bool late = l->pastDeadlineNow();
  if (vp::engine::frame_watch::cancelled()) {
    l->cancelled = true;
    return 1;
  }
  if (late) {
    l->overTime = true;
    return 1;
  }
  return 0;
}

namespace vp::engine {
namespace {

duk_ret_t jsLog(duk_context* ctx) {
  duk_push_string(ctx, " ");
  duk_insert(ctx, 0);
  duk_join(ctx, duk_get_top(ctx) - 1);
  std::fprintf(stderr, "vesperplay script: %s\n", duk_safe_to_string(ctx, -1));
  return 0;
}

class JavaScript final : public Patch {
 public:
  explicit JavaScript(const PatchDescription& d) : Patch(d) {
    ctx_ = duk_create_heap(&limitedAlloc, &limitedRealloc, &limitedFree, &limits_, &fatalHandler);
    if (!ctx_) throw std::runtime_error("cannot create a JavaScript heap");
    duk_push_c_function(ctx_, jsLog, DUK_VARARGS);
    duk_put_global_string(ctx_, "log");
    duk_push_c_function(ctx_, jsLog, DUK_VARARGS);
    duk_put_global_string(ctx_, "print");
    // Scripts test this to tell the editor's dry runs from real ones.
    duk_push_false(ctx_);
    duk_put_global_string(ctx_, "_testMode");
    std::string script = stateString(state(), "script");
    std::string outList, inList;
    size_t sigBegin = 0, sigEnd = 0;
    if (findSignature(script, outList, inList, sigBegin, sigEnd)) {
      newMode_ = true;
      auto outs = parseParams(outList);
      auto ins = parseParams(inList);
      std::string names;
      for (auto& p : ins) {
        if (p.count == 0) inputs_.push_back(addInput(p.name, p.type));
        for (int i = 0; i < p.count; ++i)
          inputs_.push_back(addInput(p.name + "_" + std::to_string(i), p.type));
        names += (names.empty() ? "" : ",") + p.name;
      }
      for (auto& p : outs) {
        if (p.count == 0) outputs_.push_back(addOutput(p.name, p.type));
        for (int i = 0; i < p.count; ++i)
          outputs_.push_back(addOutput(p.name + "_" + std::to_string(i), p.type));
      }
      inParams_ = ins;
      outParams_ = outs;
      script = untypeDeclarations(script.substr(0, sigBegin)) + "function main(" + names + ")" +
               untypeDeclarations(script.substr(sigEnd));
      // Top-level code runs once; main runs every evaluation.
      compiled_ = underLimits([&] { return compileAndRun(script + "\n;main;") && keepOnStack(); });
    } else {
      int64_t n = stateInteger(state(), "numberOfInputs", stateInteger(state(), "inputCount", 0));
      int64_t k = stateInteger(state(), "numberOfOutputs", stateInteger(state(), "outputCount", 0));
      for (int64_t i = 0; i < std::clamp<int64_t>(n, 0, 256); ++i)
        inputs_.push_back(addInput("input_" + std::to_string(i), PortType::Virtual));
      for (int64_t i = 0; i < std::clamp<int64_t>(k, 0, 256); ++i)
        outputs_.push_back(addOutput("output_" + std::to_string(i), PortType::Virtual));
      // The whole script runs every evaluation with the global arrays inputs and outputs.
      compiled_ =
          underLimits([&] { return compileFunction("(function(){\n" + script + "\n})") && keepOnStack(); });
    }
  }
  ~JavaScript() override {
    if (ctx_) duk_destroy_heap(ctx_);
  }

  bool execute(RenderContext&, double) override {
    if (!compiled_ || !ctx_) {
      setDefaults();
      return false;
    }
    duk_idx_t top = duk_get_top(ctx_);
    // The whole call is protected: pushing the inputs can run out of the heap's memory as well.
    bool ok = underLimits([&] {
      auto run = [](duk_context* ctx, void* self) -> duk_ret_t {
        auto* js = static_cast<JavaScript*>(self);
        duk_push_boolean(ctx, js->newMode_ ? js->runNewMode() : js->runOldMode());
        return 1;
      };
      if (duk_safe_call(ctx_, run, this, 0, 1) != 0) {
        fail();
        return false;
      }
      return bool(duk_get_boolean(ctx_, -1));
    });
    if (ctx_) duk_set_top(ctx_, top);
    if (!ok) setDefaults();
    return ok;
  }
  const std::string& lastError() const { return error_; }
  bool stopped() const noexcept { return !ctx_; }

 private:
  // Runs `body` under the time budget; a script that ran past the budget or the memory cap is
  // stopped for good and its heap released.
  template <typename Body>
  bool underLimits(Body&& body) {
    // Calls cut short by a cancelled frame count towards the budget together, so that a script
    // the watchdog keeps cancelling (on a busy machine, before its own budget ran out) is still
    // stopped once it has had its budget.
    limits_.beginCall(kScriptCallBudgetNs - cancelledSpentNs_);
    bool ok = body();
    const int64_t spent = limits_.cancelled ? limits_.spentNs() : 0;
    limits_.endCall();
    if (limits_.cancelled) {
      limits_.cancelled = false;
      cancelledSpentNs_ += spent;
      if (cancelledSpentNs_ < kScriptCallBudgetNs) return false;  // not the script's fault (yet)
      limits_.overTime = true;
    } else if (!limits_.overTime) {
      cancelledSpentNs_ = 0;
    }
    if (!limits_.overTime && !limits_.overMemory) return ok;
    logEngine("script of '%s' stopped: %s; its outputs keep their defaults", key().c_str(),
              limits_.overTime ? "it ran past its time budget of 250 ms in one call"
                               : "it used more than its memory cap of 64 MiB");
    error_ = limits_.overTime ? "time budget exceeded" : "memory cap exceeded";
    logged_ = true;
    duk_destroy_heap(ctx_);
    ctx_ = nullptr;
    compiled_ = false;
    return false;
  }

  bool compileAndRun(const std::string& src) {
    if (duk_peval_string(ctx_, src.c_str()) != 0) {
      fail();
      return false;
    }
    if (!duk_is_function(ctx_, -1)) {
      duk_pop(ctx_);
      error_ = "main is not a function";
      return false;
    }
    return true;
  }
  bool compileFunction(const std::string& src) {
    if (duk_peval_string(ctx_, src.c_str()) != 0) {
      fail();
      return false;
    }
    return duk_is_function(ctx_, -1) || (duk_pop(ctx_), false);
  }
  // What every call needs stays at the bottom of the value stack for the heap's life, so that a call
  // finds it by position rather than by name: the compiled function (on top when this is called),
  // then each output's name as an interned string (new layout) or the names "inputs" and "outputs"
  // (older layout), then the argument arrays (one per array parameter, or the older layout's two),
  // refilled by every call. Calls push above these slots and leave the stack as they found it.
  bool keepOnStack() {
    if (duk_get_top(ctx_) != 1) return false;  // the function alone is expected
    size_t arrays = 0;
    for (const Param& p : inParams_) arrays += p.count > 0;
    fixedSlots_ = newMode_ ? duk_idx_t(1 + outParams_.size() + arrays) : 5;
    // Protected: the script's top-level code may have left the heap too full for one more string.
    auto push = [](duk_context* ctx, void* self) -> duk_ret_t {
      auto* js = static_cast<JavaScript*>(self);
      duk_require_stack(ctx, js->fixedSlots_);
      if (js->newMode_) {
        for (const Param& p : js->outParams_) duk_push_lstring(ctx, p.name.data(), p.name.size());
        js->arraysSlot_ = duk_get_top(ctx);
        for (const Param& p : js->inParams_)
          if (p.count > 0) duk_push_array(ctx);
      } else {
        duk_push_string(ctx, "inputs");
        duk_push_string(ctx, "outputs");
        js->arraysSlot_ = duk_get_top(ctx);
        duk_push_array(ctx);  // inputs
        duk_push_array(ctx);  // outputs
      }
      return js->fixedSlots_ - 1;
    };
    if (duk_safe_call(ctx_, push, this, 0, fixedSlots_ - 1) != 0) {
      duk_set_top(ctx_, 2);  // keeps the error
      fail();
      return false;
    }
    return true;
  }
  static constexpr duk_idx_t kMainSlot = 0;
  static constexpr duk_idx_t kNamesSlot = 1;
  void fail() {
    error_ = duk_safe_to_string(ctx_, -1);
    duk_pop(ctx_);
    if (limits_.overTime || limits_.overMemory || limits_.cancelled) return;  // said by underLimits
    if (!logged_) {
      logged_ = true;
      logEngine("script of '%s': %s", key().c_str(), error_.c_str());
    }
  }

  // Both run inside the execute's protected call: an error thrown by the script unwinds to it.
  bool runNewMode() {
    duk_require_stack(ctx_, duk_idx_t(inParams_.size()) + 8);
    duk_dup(ctx_, kMainSlot);
    size_t port = 0;
    duk_idx_t array = arraysSlot_;
    for (const Param& p : inParams_) {
      if (p.count == 0) {
        pushValue(ctx_, inputs_[port++]->value());
        continue;
      }
      // The same array every call, emptied of whatever the script added to it last time.
      duk_dup(ctx_, array++);
      duk_set_length(ctx_, -1, 0);
      for (int i = 0; i < p.count; ++i) {
        pushValue(ctx_, inputs_[port++]->value());
        duk_put_prop_index(ctx_, -2, duk_uarridx_t(i));
      }
    }
    duk_call(ctx_, duk_idx_t(inParams_.size()));
    if (!duk_is_object(ctx_, -1)) {
      setDefaults();
      return true;  // a script may return nothing on some frames
    }
    port = 0;
    duk_idx_t name = kNamesSlot;
    for (const Param& p : outParams_) {
      duk_dup(ctx_, name++);
      duk_get_prop(ctx_, -2);
      if (p.count == 0) {
        readOutput(outputs_[port++]);
      } else {
        for (int i = 0; i < p.count; ++i) {
          if (duk_is_object(ctx_, -1))
            duk_get_prop_index(ctx_, -1, duk_uarridx_t(i));
          else
            duk_push_undefined(ctx_);
          readOutput(outputs_[port++]);
          duk_pop(ctx_);
        }
      }
      duk_pop(ctx_);
    }
    return true;
  }

  // The globals "inputs" and "outputs" are set again every call (the script may have replaced them),
  // to the same two arrays: the inputs refilled, the outputs emptied.
  bool runOldMode() {
    duk_require_stack(ctx_, 8);
    duk_push_global_object(ctx_);
    const duk_idx_t global = duk_get_top_index(ctx_);
    duk_dup(ctx_, arraysSlot_);
    duk_set_length(ctx_, -1, 0);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      pushValue(ctx_, inputs_[i]->value());
      duk_put_prop_index(ctx_, -2, duk_uarridx_t(i));
    }
    duk_dup(ctx_, kNamesSlot);
    duk_swap_top(ctx_, -2);
    duk_put_prop(ctx_, global);
    duk_dup(ctx_, kNamesSlot + 1);
    duk_dup(ctx_, arraysSlot_ + 1);
    duk_set_length(ctx_, -1, 0);
    duk_put_prop(ctx_, global);
    duk_dup(ctx_, kMainSlot);
    duk_call(ctx_, 0);
    duk_pop(ctx_);
    duk_dup(ctx_, kNamesSlot + 1);
    duk_get_prop(ctx_, global);
    for (size_t i = 0; i < outputs_.size(); ++i) {
      duk_get_prop_index(ctx_, -1, duk_uarridx_t(i));
      readOutput(outputs_[i]);
      duk_pop(ctx_);
    }
    return true;
  }

  void readOutput(OutputPort* out) {
    if (duk_is_undefined(ctx_, -1)) return;  // not set this time: keep the previous value
    switch (out->type()) {
      case PortType::Number:
        out->setNumber(duk_to_number(ctx_, -1));
        break;
      case PortType::Index: {
        double v = duk_to_number(ctx_, -1);
        out->setIndex(v > 0 && v < 4294967295.0 ? uint32_t(v) : 0);
        break;
      }
      case PortType::Boolean:
        out->setBoolean(duk_to_boolean(ctx_, -1));
        break;
      case PortType::String: {
        duk_size_t n = 0;
        const char* s = duk_safe_to_lstring(ctx_, -1, &n);
        out->setString(std::string_view(s, n));
        break;
      }
      case PortType::Structure: {
        Ref<Object> o = duk_is_object(ctx_, -1) ? readObject(ctx_, -1, 0) : nullptr;
        out->setObject(o, PortType::Structure);
        break;
      }
      case PortType::Image: {
        const Image* image = imageAt(ctx_, -1);
        if (out->objectValue() != image)
          out->setObject(Ref<Object>(const_cast<Image*>(image)), PortType::Image);
        break;
      }
      default: {
        PortValue v;
        objectToValue(v, readObject(ctx_, -1, 0).get(), PortType::Virtual);
        out->setValue(v);
        break;
      }
    }
  }

  void setDefaults() {
    for (OutputPort* out : outputs_) {
      PortValue v;
      out->setValue(v);
      if (out->type() == PortType::String) out->setString("");
    }
  }

  int64_t cancelledSpentNs_ = 0;  // processor time of calls cut short by cancelled frames, in a row
  ScriptLimits limits_;           // before ctx_: the heap's allocator uses it until the heap is destroyed
  duk_context* ctx_ = nullptr;
  bool newMode_ = false, compiled_ = false, logged_ = false;
  duk_idx_t arraysSlot_ = 0, fixedSlots_ = 0;  // see keepOnStack()
  std::vector<Param> inParams_, outParams_;
  std::vector<InputPort*> inputs_;
  std::vector<OutputPort*> outputs_;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// String format. "printer": the format with its placeholders (%@, %d, %i, %u, %f with an optional
// precision, %%) filled from argument_1...; "scanner": inputString split by the format's literal
// text into argument_N outputs.

struct Placeholder {
  std::string literalBefore;
  char conv = '@';
  int precision = -1;
};

std::vector<Placeholder> parseFormat(const std::string& f, std::string& tail) {
  std::vector<Placeholder> out;
  std::string lit;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      lit += f[i];
      continue;
    }
    size_t j = i + 1;
    if (j < f.size() && f[j] == '%') {
      lit += '%';
      i = j;
      continue;
    }
    int precision = -1;
    // Flags and width are accepted and ignored; an explicit precision is kept.
    while (j < f.size() && std::strchr("-+ #0123456789", f[j])) ++j;
    if (j < f.size() && f[j] == '.') {
      precision = 0;
      ++j;
      while (j < f.size() && std::isdigit(uint8_t(f[j]))) precision = precision * 10 + (f[j++] - '0');
    }
    while (j < f.size() && std::strchr("lhqLzjt", f[j])) ++j;
    if (j < f.size() && std::strchr("@dDiuUfFgGeExXs", f[j])) {
      out.push_back({lit, f[j], std::min(precision, 20)});
      lit.clear();
      i = j;
    } else {
      lit += f.substr(i, j - i + (j < f.size() ? 1 : 0));
      i = j;
    }
    if (out.size() >= 64) break;
  }
  tail = lit;
  return out;
}

class StringFormat final : public Patch {
 public:
  explicit StringFormat(const PatchDescription& d) : Patch(d) {
    scanner_ = d.identifier == "scanner";
    placeholders_ = parseFormat(stateString(state(), "format", "%@"), tail_);
    if (scanner_) {
      in_ = addStringInput("inputString", "");
      for (size_t i = 0; i < placeholders_.size(); ++i)
        outs_.push_back(addOutput("argument_" + std::to_string(i + 1), PortType::Virtual));
    } else {
      for (size_t i = 0; i < placeholders_.size(); ++i)
        args_.push_back(addInput("argument_" + std::to_string(i + 1), PortType::Virtual));
      out_ = addOutput("outputString", PortType::String);
    }
  }
  bool execute(RenderContext&, double) override { return scanner_ ? scan() : print(); }

 private:
  bool print() {
    std::string s;
    char buf[64];
    for (size_t i = 0; i < placeholders_.size(); ++i) {
      const Placeholder& p = placeholders_[i];
      s += p.literalBefore;
      const InputPort* a = args_[i];
      switch (p.conv) {
        case 'd':
        case 'D':
        case 'i':
        case 'u':
        case 'U':
        case 'x':
        case 'X':
          std::snprintf(buf, sizeof buf,
                        p.conv == 'x'   ? "%llx"
                        : p.conv == 'X' ? "%llX"
                                        : "%lld",
                        (long long)std::trunc(a->numberValue()));
          s += buf;
          break;
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'e':
        case 'E': {
          char fmt[16];
          if (p.precision >= 0)
            std::snprintf(fmt, sizeof fmt, "%%.%d%c", p.precision, p.conv);
          else
            std::snprintf(fmt, sizeof fmt, "%%%c", p.conv);
          std::snprintf(buf, sizeof buf, fmt, a->numberValue());
          s += buf;
          break;
        }
        default:
          s += a->stringValue();
          break;
      }
    }
    s += tail_;
    out_->setString(s);
    return true;
  }
  bool scan() {
    std::string text = in_->stringValue();
    size_t pos = 0;
    for (size_t i = 0; i < placeholders_.size(); ++i) {
      const std::string& before = placeholders_[i].literalBefore;
      if (!before.empty()) {
        size_t at = text.find(before, pos);
        if (at == std::string::npos) break;
        pos = at + before.size();
      }
      const std::string& next = i + 1 < placeholders_.size() ? placeholders_[i + 1].literalBefore : tail_;
      size_t end = next.empty() ? (i + 1 < placeholders_.size() ? text.find(' ', pos) : text.size())
                                : text.find(next, pos);
      if (end == std::string::npos) end = text.size();
      std::string field = text.substr(pos, end - pos);
      pos = end;
      char c = placeholders_[i].conv;
      if (c == '@' || c == 's')
        outs_[i]->setString(field);
      else
        outs_[i]->setNumber(std::strtod(field.c_str(), nullptr));
    }
    return true;
  }

  bool scanner_;
  std::vector<Placeholder> placeholders_;
  std::string tail_;
  std::vector<InputPort*> args_;
  InputPort* in_ = nullptr;
  std::vector<OutputPort*> outs_;
  OutputPort* out_ = nullptr;
};

}  // namespace

void registerCodePatches(PatchRegistry& r) {
  r.registerClass("QCExpression", &makePatch<Expression>);
  r.registerClass("QCJavaScript", &makePatch<JavaScript>);
  r.registerClass("QCStringFormat", &makePatch<StringFormat>);
}

}  // namespace vp::engine
