// Typed settings variables (see vrsetwrap.h for the common base, the
// validators, the registry and INI variables and Enum<E>), and the two over
// the settings tree (vrreziex.h):
//
// VrReziExWrap<ExtT, IntT, ValidateT> is one of
//   - attached: made with a folder; it finds or adds the value node of its
//     name there and reads and writes that node in memory (the folder stores
//     it when it writes itself back). Assigning writes through to the node.
//     When the folder goes first, the variable forgets the node (the folder
//     deleted it) and has no storage from then on.
//   - unbound: made with a scope and a "|"-separated path; every read and
//     write builds a short-lived node with its own parent chain and so
//     reaches the storage at once (a database write inside a transaction).
//   - without storage: made with no folder (scope -1); read and write fail
//     until setFolder attaches it.
// A missing stored value is not a failure: read succeeds and the value stays.
//
// VrAuto<Base, T> loads at construction, loads again when asked for a value
// it never had, saves at once when set() changes the value, and saves on
// destruction what is not yet saved.
//
// A variable and its folder are used by one thread at a time.
#pragma once

#include <string>
#include <type_traits>

#include "data/vrcttrans.h"
#include "sysconfig/vrreziex.h"
#include "sysconfig/vrsetwrap.h"

namespace vr {

namespace autovar_detail {
// The trace names of the typed steps.
template <class T>
constexpr const char* writeTrace() {
  if constexpr (std::is_same_v<T, bool>)
    return "VrReziExWrap::writeInternal<bool>";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "VrReziExWrap::writeInternal<short>";
  else
    return "VrReziExWrap::writeInternal<int>";
}
template <class T>
constexpr const char* readTrace() {
  if constexpr (std::is_same_v<T, bool>)
    return "VrReziExWrap::readInternal<bool>";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "VrReziExWrap::readInternal<short>";
  else
    return "VrReziExWrap::readInternal<int>";
}
}  // namespace autovar_detail

template <class ExtT, class IntT, class ValidateT = NoValidate>
class VrReziExWrap : public VrBaseWrap<ExtT, IntT, ValidateT> {
  using Base = VrBaseWrap<ExtT, IntT, ValidateT>;
  using Node = ReziExData<ExtT>;

 public:
  // Unbound: name is the value's path (folder path, "|", value name).
  VrReziExWrap(int scope, const std::string& path, const ExtT& initial) : Base(path, initial), scope_(scope) {
    VR_TRACE("VrReziExWrap::VrReziExWrap");
  }
  // Attached to folder (when given), else without storage.
  VrReziExWrap(ReziExFolder* folder, const std::string& name, const ExtT& initial) : Base(name, initial) {
    VR_TRACE("VrReziExWrap::VrReziExWrap.2");
    if (folder != nullptr) setFolder(folder);
  }
  ~VrReziExWrap() override {
    VR_TRACE("VrReziExWrap::~VrReziWrap");
    if (node_ != nullptr) {
      this->breakAllLinks();
      node_ = nullptr;
    }
  }
  using Base::operator=;

  void setFolder(ReziExFolder* folder) {
    VR_TRACE("VrReziExWrap::setFolder");
    if (node_ != nullptr || scope_ != -1 || folder == nullptr) return;
    this->addLink(folder);
    ReziExNode* node = folder->getChild(this->name_);
    if (node == nullptr) {
      Node* fresh = new Node(this->name_, this->value_);
      if (!folder->addChild(fresh)) {
        // Nothing would own it: no node, no storage.
        delete fresh;
        this->breakLink(folder);
        return;
      }
      node = fresh;
    }
    node_ = node;
    folder_ = folder;
    // Attaching takes the stored value as it is (no validation).
    if (Node* typed = dynamic_cast<Node*>(node)) this->value_ = typed->value();
    scope_ = folder->scope();
  }

  RVal write() override {
    VR_TRACE("VrReziExWrap::write");
    if (scope_ == -1) return RVal(false, nullptr);
    return writeInternal(this->value_);
  }

  RVal read() override {
    VR_TRACE("VrReziExWrap::read");
    if (scope_ == -1) return RVal(false, nullptr);
    const ExtT previous = this->value_;
    RVal r = readInternal();
    if (!r) {
      this->value_ = previous;
      return r;
    }
    return this->acceptLoaded(previous);
  }

  const ExtT& get() override {
    VR_TRACE("VrReziExWrap<ExtT, IntT, ValidateT>::get");
    if (Node* typed = dynamic_cast<Node*>(node_)) {
      if (!(typed->value() == this->value_)) this->value_ = typed->value();
    }
    return this->value_;
  }

  // Forgets the node (nothing else).
  virtual void detachNode(int /*ignored*/) { node_ = nullptr; }

  int scope() const { return scope_; }
  ReziExNode* node() const { return node_; }

 protected:
  void assign(const ExtT& v) override {
    Base::assign(v);
    if (node_ != nullptr) this->write();
  }

  void onPostBreakLink(VrObjLink* partner, bool passive) override {
    // The folder letting go of the variable is about to delete the node.
    if (passive && partner == folder_) {
      node_ = nullptr;
      folder_ = nullptr;
      scope_ = -1;
    }
  }

 private:
  RVal writeInternal(const ExtT& v) {
    VR_TRACE(autovar_detail::writeTrace<ExtT>());
    if (node_ != nullptr) {
      Node* typed = dynamic_cast<Node*>(node_);
      if (typed == nullptr || node_->valueType() != Node::kCode) return RVal(false, nullptr);
      typed->setValue(v);
      return RVal(true, nullptr);
    }
    Node transient(scope_, this->name_, v);
    int ok = 0;
    if (scope_ >= 0 && scope_ <= 6) {
      // The file is opened before the transaction and closed after it.
      ReziExFileObj* file = nullptr;
      ReziExFileScope own(file, scope_);
      CtTransProc transaction;
      ok = transient.write(file);
      transaction.commit();
    } else {
      ok = transient.write(nullptr);
    }
    return ok == 1 ? RVal(true, nullptr) : RVal(false, nullptr);
  }

  RVal readInternal() {
    VR_TRACE(autovar_detail::readTrace<ExtT>());
    if (node_ != nullptr) {
      if (Node* typed = dynamic_cast<Node*>(node_)) this->value_ = typed->value();
    } else if (scope_ != -1) {
      Node transient(scope_, this->name_, this->value_);
      if (transient.read(nullptr) == 1) this->value_ = transient.value();
    }
    return RVal(true, nullptr);
  }

  int scope_ = -1;
  ReziExNode* node_ = nullptr;
  ReziExFolder* folder_ = nullptr;
};

template <class Base, class T>
class VrAuto : public Base {
 public:
  // Loads at once; a failed first load leaves its message in errorText when
  // one is given.
  VrAuto(int scope, const std::string& path, const T& initial, std::string* errorText = nullptr)
      : Base(scope, path, initial) {
    VR_TRACE("VrAuto::VrAuto");
    commonCtor(errorText);
  }
  ~VrAuto() override {
    VR_TRACE("VrAuto<Base, T>::~VrAuto<Base, T>");
    write();
  }
  VrAuto& operator=(const T& v) {
    VR_TRACE("VrAuto<Base, T>::operator =");
    assign(v);
    return *this;
  }
  operator const T&() {
    VR_TRACE("VrAuto<Base, T>::operator const T&");
    return get();
  }

  RVal read() override {
    VR_TRACE("VrAuto<Base, T>::read");
    RVal r = Base::read();
    if (r) loaded_ = inSync_ = true;
    return r;
  }
  RVal write() override {
    VR_TRACE("VrAuto<Base, T>::write");
    if (inSync_) return RVal(true, nullptr);
    RVal r = Base::write();
    if (r) loaded_ = inSync_ = true;
    return r;
  }
  // A changed value is saved at once, an unchanged one not at all.
  RVal set(const T& v) override {
    VR_TRACE("VrAuto<Base, T>::set");
    assign(v);
    return write();
  }
  const T& get() override {
    VR_TRACE("VrAuto<Base, T>::get");
    if (!loaded_) read();
    return Base::get();
  }

  bool loaded() const { return loaded_; }
  bool inSync() const { return inSync_; }

 protected:
  void assign(const T& v) override {
    const T old = this->value_;
    Base::assign(v);
    if (!(this->value_ == old)) {
      loaded_ = true;
      inSync_ = false;
    }
  }

 private:
  void commonCtor(std::string* errorText) {
    VR_TRACE("VrAuto<Base, T>::commonCtor");
    RVal r = read();
    if (!r && errorText != nullptr) *errorText = r.getMsg();
  }

  bool loaded_ = false;
  bool inSync_ = false;
};

}  // namespace vr
