#pragma once
// How an owner lends the state one of its services (the window's services,
// the file dialogs, what the program runs on): it keeps the object and holds
// a Lend for as long as the state may ask it. The state asks the latest
// lend that still holds, else a do-nothing default; ending a lend (or
// dropping it) takes the object back, so the state never keeps a pointer to
// something gone. A state that ends first leaves its lends holding nothing.
#include <algorithm>
#include <utility>
#include <vector>

namespace tarn::app {

template <class Link>
class LinkSlot;

template <class Link>
class [[nodiscard]] Lend {
public:
  // Lends nothing.
  Lend() = default;
  Lend(Lend&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), link_(other.link_) {
    if (slot_) std::replace(slot_->lends_.begin(), slot_->lends_.end(), &other, this);
  }
  Lend& operator=(Lend&& other) noexcept {
    if (this != &other) {
      end();
      slot_ = std::exchange(other.slot_, nullptr);
      link_ = other.link_;
      if (slot_) std::replace(slot_->lends_.begin(), slot_->lends_.end(), &other, this);
    }
    return *this;
  }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;
  ~Lend() { end(); }

  // Takes the object back; the state asks the lend before it, or nothing.
  void end() {
    if (!slot_) return;
    auto& lends = slot_->lends_;
    lends.erase(std::find(lends.begin(), lends.end(), this));
    slot_ = nullptr;
  }
  bool holds() const { return slot_ != nullptr; }

private:
  friend class LinkSlot<Link>;
  Lend(LinkSlot<Link>& slot, Link& link) : slot_(&slot), link_(&link) {
    slot.lends_.push_back(this);
  }

  LinkSlot<Link>* slot_ = nullptr;
  Link* link_ = nullptr;
};

// Where the state keeps one kind of lent service.
template <class Link>
class LinkSlot {
public:
  LinkSlot() = default;
  LinkSlot(const LinkSlot&) = delete;
  LinkSlot& operator=(const LinkSlot&) = delete;
  ~LinkSlot() {
    for (Lend<Link>* lend : lends_) lend->slot_ = nullptr;
  }

  Lend<Link> lend(Link& link) { return Lend<Link>(*this, link); }
  // The latest lent object, or the do-nothing default.
  Link& get() const { return lends_.empty() ? none_ : *lends_.back()->link_; }
  bool lent() const { return !lends_.empty(); }

private:
  friend class Lend<Link>;
  mutable Link none_{};
  std::vector<Lend<Link>*> lends_;
};

} // namespace tarn::app
