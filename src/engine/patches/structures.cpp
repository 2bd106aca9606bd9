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
  explicit StructureMember(const PatchDescription& d) : Patch(d) {
    byKey_ = d.identifier == "key";
    structure_ = addInput("inputStructure", PortType::Structure);
    if (byKey_) key_ = addStringInput("inputKey", "");
    else index_ = addIndexInput("inputIndex", 0);
    out_ = addOutput("outputMember", PortType::Virtual);
  }
  bool execute(RenderContext&, double) override {
    const Object* member = nullptr;
    if (auto* a = structure_->arrayValue()) {
      if (byKey_) {
        std::string k = key_->stringValue();
        char* end = nullptr;
        long i = std::strtol(k.c_str(), &end, 10);
        if (!k.empty() && end && *end == 0 && i >= 0) member = a->objectAtIndex(size_t(i));
      } else {
        member = a->objectAtIndex(index_->indexValue());
      }
    } else if (auto* d = structure_->dictionaryValue()) {
      if (byKey_) {
        if (auto* s = key_->stringObject()) member = d->objectForKey(*s);
        else member = d->objectForKey(key_->stringValue());
      } else if (index_->indexValue() < d->count()) {
        member = d->entries()[index_->indexValue()].value.get();
      }
    }
    PortValue v;
    objectToValue(v, member, PortType::Virtual);
    if (!member) v.carried = PortType::Structure;  // nothing there: an empty value, not a zero
    out_->setValue(v);
    return true;
  }

 private:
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
  bool execute(RenderContext&, double) override {
    bool changed = false;
    if (reset_->booleanValue() && !items_.empty()) {
      items_.clear();
      changed = true;
    }
    if (filling_->booleanValue() && (continuous_ || value_->changed())) {
      items_.push_back(valueToObject(value_->value()));
      changed = true;
    }
    size_t cap = std::min<size_t>(size_->indexValue(), 1u << 20);
    if (items_.size() > cap) {
      items_.erase(items_.begin(), items_.begin() + ptrdiff_t(items_.size() - cap));
      changed = true;
    }
    if (changed || !out_->objectValue()) out_->setObject(make<Array>(items_), PortType::Structure);
    return true;
  }
  void reset() override { items_.clear(); }

 private:
  InputPort *value_, *size_, *filling_, *reset_;
  bool continuous_;
  OutputPort* out_;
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
    if (!iterator_) iterator_ = enclosingIterator(this);
    uint32_t i = iterator_ ? iterator_->_currentIndex : 0;
    uint32_t n = iterator_ && iterator_->inputCount ? iterator_->inputCount->indexValue() : 1;
    index_->setIndex(i);
    count_->setIndex(n);
    position_->setNumber(n > 0 ? double(i) / double(n) : 0);
    return true;
  }

 private:
  OutputPort *index_, *count_, *position_;
  IteratorPatch* iterator_ = nullptr;
};

}  // namespace

void registerStructurePatches(PatchRegistry& r) {
  r.registerClass("QCStructureMember", &makePatch<StructureMember>);
  r.registerClass("QCStructureCount", &makePatch<StructureCount>);
  r.registerClass("QCQueue", &makePatch<Queue>);
  r.registerClass("QCIteratorVariables", &makePatch<IteratorVariables>);
}

}  // namespace vp::engine
