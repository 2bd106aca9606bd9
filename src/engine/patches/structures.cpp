// Structures: members by index or key, counts, queues, and the iterator's variables.
#include <algorithm>

#include "engine/internal.h"

namespace vp::engine {

using foundation::as;

namespace {

// "index": member at inputIndex (dictionaries count in their order); "key": member named inputKey
// (an array answers numeric keys).
class StructureMember final : public Patch {
 public:
  // Chooses the mode once, from the description's identifier. "key" creates a string input and
  // leaves index_ null; any other identifier creates an index input and leaves key_ null. execute
  // must therefore read only the port that byKey_ selects.
  explicit StructureMember(const PatchDescription& d) : Patch(d) {
    byKey_ = d.identifier == "key";
    structure_ = addInput("inputStructure", PortType::Structure);
    if (byKey_)
      key_ = addStringInput("inputKey", "");
    else
      index_ = addIndexInput("inputIndex", 0);
    out_ = addOutput("outputMember", PortType::Virtual);
  }
  bool execute(RenderContext&, double) override {
    const Object* member = nullptr;
    // An array input is tried first. A structure that is neither an array nor a dictionary leaves
    // member null.
    if (auto* a = structure_->arrayValue()) {
      if (byKey_) {
        std::string k = key_->stringValue();
        char* end = nullptr;
        // A key reaches an array member only if the whole string parses as a non-negative base-10
        // integer. "3" gives member 3, while "", "3a" and "-1" give nothing, because the parse
        // must stop at the terminating zero and the value must not be negative.
        long i = std::strtol(k.c_str(), &end, 10);
        if (!k.empty() && end && *end == 0 && i >= 0) member = a->objectAtIndex(size_t(i));
      } else {
        member = a->objectAtIndex(index_->indexValue());
      }
    } else if (auto* d = structure_->dictionaryValue()) {
      if (byKey_) {
        // When the port holds a String object, that object is the lookup key; otherwise the port's
        // string value is used.
        if (auto* s = key_->stringObject())
          member = d->objectForKey(*s);
        else
          member = d->objectForKey(key_->stringValue());
      } else if (index_->indexValue() < d->count()) {
        member = d->entries()[index_->indexValue()].value.get();
      }
    }
    PortValue v;
    // A missing member still goes through the conversion with a null pointer; the next line then
    // marks the value as carrying a structure type.
    objectToValue(v, member, PortType::Virtual);
    if (!member) v.carried = PortType::Structure;  // nothing there: an empty value, not a zero
    out_->setValue(v);
    return true;
  }

 private:
  // Set once in the constructor; it picks the key or the index lookup for the patch's lifetime.
  bool byKey_;
  InputPort* structure_;
  InputPort* key_ = nullptr;
  InputPort* index_ = nullptr;
  OutputPort* out_;
};

class StructureCount final : public Patch {
 public:
  explicit StructureCount(const PatchDescription& d) : Patch(d) {
    structure_ = addInput("inputStructure", PortType::Structure);
    out_ = addOutput("outputCount", PortType::Index);
  }
  bool execute(RenderContext&, double) override {
    // The length is narrowed to 32 bits to fit the index output.
    out_->setIndex(uint32_t(foundation::length(structure_->objectValue())));
    return true;
  }

 private:
  InputPort* structure_;
  OutputPort* out_;
};

// Keeps the last inputSize values (oldest first) while filling; "continuous" adds every evaluation,
// otherwise only values that changed.
class Queue final : public Patch {
 public:
  explicit Queue(const PatchDescription& d) : Patch(d) {
    value_ = addInput("inputValue", PortType::Virtual);
    size_ = addIndexInput("inputSize", 10);
    filling_ = addBooleanInput("inputFilling", true);
    reset_ = addBooleanInput("inputResetSignal", false);
    continuous_ = stateBool(state(), "continuous", true);
    out_ = addOutput("outputQueue", PortType::Structure);
  }
  // The steps run in a fixed order: a reset clears first, then the new value is appended, then the
  // oldest items are trimmed to the size. A reset and a new value in the same evaluation therefore
  // leave a queue holding just that value.
  bool execute(RenderContext&, double) override {
    bool changed = false;
    if (reset_->booleanValue() && !items_.empty()) {
      items_.clear();
      changed = true;
    }
    // continuous_ is read from the node's state once, in the constructor. When it is false, a
    // value that stays the same across evaluations is added only once.
    if (filling_->booleanValue() && (continuous_ || value_->changed())) {
      items_.push_back(valueToObject(value_->value()));
      changed = true;
    }
    // The size is capped at 1 << 20 items. With size 10 and 11 items stored, the next lines erase
    // the single oldest item. With size 0, every item is erased and the output is an empty array.
    size_t cap = std::min<size_t>(size_->indexValue(), 1u << 20);
    if (items_.size() > cap) {
      items_.erase(items_.begin(), items_.begin() + ptrdiff_t(items_.size() - cap));
      changed = true;
    }
    // A new array is built only when the items changed. The null check makes the first evaluation
    // publish an array even when the queue is empty.
    if (changed || !out_->objectValue()) out_->setObject(make<Array>(items_), PortType::Structure);
    return true;
  }
  // Drops the stored items; the output array is replaced the next time execute sees a change.
  void reset() override { items_.clear(); }

 private:
  InputPort *value_, *size_, *filling_, *reset_;
  bool continuous_;
  OutputPort* out_;
  // Oldest item at the front, newest at the back, which is the order the output array shows.
  std::vector<Ref<Object>> items_;
};

// Index, count and position (index / count) of the iteration in progress in the enclosing iterator.
class IteratorVariables final : public Patch {
 public:
  explicit IteratorVariables(const PatchDescription& d) : Patch(d) {
    index_ = addOutput("outputIndex", PortType::Index);
    count_ = addOutput("outputCount", PortType::Index);
    position_ = addOutput("outputPosition", PortType::Number);
  }
  bool execute(RenderContext&, double) override {
    // The enclosing repeat is looked up once, on the first evaluation, and reused afterwards.
    if (!resolved_) {
      resolved_ = true;
      source_ = enclosingRepeat(this);
    }
    // Outside any iterator or replicator, the outputs read index 0, count 1 and position 0.
    const bool inside = source_.iterator || source_.replicator;
    const uint32_t i = inside ? source_.index() : 0;
    const uint32_t n = inside ? source_.count() : 1;
    index_->setIndex(i);
    count_->setIndex(n);
    // Position runs from 0 up to but not including 1: index 3 of 4 gives 0.75. A count of 0 gives
    // 0 instead of dividing by zero.
    position_->setNumber(n > 0 ? double(i) / double(n) : 0);
    return true;
  }

 private:
  OutputPort *index_, *count_, *position_;
  RepeatSource source_;
  bool resolved_ = false;
};

// Orders members for sorting: numbers (and booleans) by value before strings, strings by code point,
// dates by time; anything else keeps its place after them. Stable, so equal members keep their order.
int compareMembers(const Object* a, const Object* b) {
  // Lower ranks sort first. A null member ranks after every kind, so members with no sort value
  // come last in ascending order and first in descending order.
  auto rank = [](const Object* o) {
    if (!o) return 4;
    switch (o->kind()) {
      case foundation::Kind::Number:
        return 0;
      case foundation::Kind::String:
        return 1;
      case foundation::Kind::Date:
        return 2;
      default:
        return 3;
    }
  };
  const int ra = rank(a), rb = rank(b);
  // Different ranks decide alone: the number 2 sorts before the string "1" whatever their values.
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    const double x = foundation::doubleValue(a), y = foundation::doubleValue(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ra == 1) {
    // Strings compare by their bytes, so "B" sorts before "a".
    const int c = as<String>(a)->str().compare(as<String>(b)->str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (ra == 2) {
    const double x = as<foundation::Date>(a)->timeIntervalSinceReferenceDate();
    const double y = as<foundation::Date>(b)->timeIntervalSinceReferenceDate();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Members of rank 3 or 4 compare equal among themselves, so the stable sort leaves them in their
  // input order.
  return 0;
}

// Flattens a structure into its members: an array's items as they are, a dictionary's values in
// entry order with the keys dropped, and an empty list for anything else.
std::vector<Ref<Object>> membersOf(const Object* o) {
  std::vector<Ref<Object>> v;
  if (auto* a = as<Array>(o))
    v = a->items();
  else if (auto* d = as<Dictionary>(o))
    for (const auto& e : d->entries()) v.push_back(e.value);
  return v;
}

// The members in ascending order; with "inputSortingKey" set, members that are structures are
// ordered by their member of that key. The result is always an array.
class StructureSort final : public Patch {
 public:
  explicit StructureSort(const PatchDescription& d) : Patch(d) {
    structure_ = addInput("inputStructure", PortType::Structure);
    key_ = addStringInput("inputSortingKey", "");
    ascending_ = addBooleanInput("inputAscending", true);
    out_ = addOutput("outputStructure", PortType::Structure);
  }
  bool execute(RenderContext&, double) override {
    // The sort is skipped while no input changed and constantsChanged is clear; done_ forces the
    // first evaluation to run.
    if (!structure_->changed() && !key_->changed() && !ascending_->changed() && !constantsChanged && done_)
      return true;
    done_ = true;
    // A null input gives a null output. A non-null input that is neither an array nor a dictionary
    // gives an empty array.
    if (!structure_->objectValue()) {
      out_->setObject(nullptr, PortType::Structure);
      return true;
    }
    std::vector<Ref<Object>> items = membersOf(structure_->objectValue());
    const std::string key = key_->stringValue();
    // Picks the value each member sorts by. With no key, that is the member itself. A dictionary
    // member uses its entry under the key. An array member uses its numbered item when the key is
    // a whole non-negative integer. Anything else gets null.
    auto sortValue = [&](const Ref<Object>& o) -> const Object* {
      if (key.empty()) return o.get();
      if (auto* d = as<Dictionary>(o.get())) return d->objectForKey(key);
      if (auto* a = as<Array>(o.get())) {
        char* end = nullptr;
        long i = std::strtol(key.c_str(), &end, 10);
        return end && *end == 0 && i >= 0 ? a->objectAtIndex(size_t(i)) : nullptr;
      }
      return nullptr;
    };
    const bool ascending = ascending_->booleanValue();
    // Descending order uses c > 0 instead of reversing the sorted list, so members that compare
    // equal keep their input order in both directions.
    std::stable_sort(items.begin(), items.end(), [&](const Ref<Object>& a, const Ref<Object>& b) {
      const int c = compareMembers(sortValue(a), sortValue(b));
      return ascending ? c < 0 : c > 0;
    });
    out_->setObject(make<Array>(std::move(items)), PortType::Structure);
    return true;
  }

 private:
  InputPort *structure_, *key_, *ascending_;
  OutputPort* out_;
  bool done_ = false;
};

// The members in the opposite order; a dictionary keeps its keys.
class StructureReverse final : public Patch {
 public:
  explicit StructureReverse(const PatchDescription& d) : Patch(d) {
    structure_ = addInput("inputStructure", PortType::Structure);
    out_ = addOutput("outputStructure", PortType::Structure);
  }
  bool execute(RenderContext&, double) override {
    // Recomputed only when the input changed, apart from the first evaluation, which done_ forces.
    if (!structure_->changed() && done_) return true;
    done_ = true;
    const Object* o = structure_->objectValue();
    if (auto* d = as<Dictionary>(o)) {
      auto r = make<MutableDictionary>();
      // Entries are inserted into the new dictionary from the last to the first.
      for (auto it = d->entries().rbegin(); it != d->entries().rend(); ++it) r->setObject(it->value, it->key);
      out_->setObject(r, PortType::Structure);
    } else if (auto* a = as<Array>(o)) {
      std::vector<Ref<Object>> items(a->items().rbegin(), a->items().rend());
      out_->setObject(make<Array>(std::move(items)), PortType::Structure);
    } else {
      // Anything other than a dictionary or an array, including null, gives a null output.
      out_->setObject(nullptr, PortType::Structure);
    }
    return true;
  }

 private:
  InputPort* structure_;
  OutputPort* out_;
  bool done_ = false;
};

}  // namespace

// Binds each class name stored in files to the factory that builds its patch.
void registerStructurePatches(PatchRegistry& r) {
  r.registerClass("QCStructureMember", &makePatch<StructureMember>);
  r.registerClass("QCStructureCount", &makePatch<StructureCount>);
  r.registerClass("QCQueue", &makePatch<Queue>);
  r.registerClass("QCIteratorVariables", &makePatch<IteratorVariables>);
  r.registerClass("QCStructureSort", &makePatch<StructureSort>);
  r.registerClass("QCStructureReverse", &makePatch<StructureReverse>);
}

}  // namespace vp::engine
