/*
 * Keeps links between objects in step on both sides: each partner holds a pointer to the other.
 * addLink and breakLink start a change and pass it on through attachLink and releaseLink, which
 * update their own side without calling back. The hooks get false on the starting side and true on
 * the other.
 */
#include "data/vrobjlink.h"

namespace vr {

VR_IMPLEMENT_DYNAMIC(VrObjLink, VrObject)

VrObjLink::~VrObjLink() {
  VR_TRACE("VrObjLink::~VrObjLink");
  // Makes the partners drop their pointers to this object before it is gone.
  breakAllLinks();
  partners_.RemoveAll();
}

void VrObjLink::addLink(VrObjLink* partner) {
  VR_TRACE("VrObjLink::addLink");
  if (partner == nullptr || partners_.Lookup(partner)) return;
  onPreAddLink(partner, false);
  partners_.SetAt(partner);
  // The own entry is already stored, so linking an object to itself ends here, because attachLink
  // finds the entry.
  partner->attachLink(this);
  onPostAddLink(partner, false);
}

void VrObjLink::attachLink(VrObjLink* partner) {
  VR_TRACE("VrObjLink::attachLink");
  if (partner == nullptr || partners_.Lookup(partner)) return;
  onPreAddLink(partner, true);
  partners_.SetAt(partner);
  onPostAddLink(partner, true);
}

void VrObjLink::breakLink(VrObjLink* partner) {
  VR_TRACE("VrObjLink::breakLink");
  if (partner == nullptr || !partners_.Lookup(partner)) return;
  onPreBreakLink(partner, false);
  partners_.RemoveKey(partner);
  partner->releaseLink(this);
  onPostBreakLink(partner, false);
}

void VrObjLink::releaseLink(VrObjLink* partner) {
  VR_TRACE("VrObjLink::releaseLink");
  if (partner == nullptr || !partners_.Lookup(partner)) return;
  onPreBreakLink(partner, true);
  partners_.RemoveKey(partner);
  onPostBreakLink(partner, true);
}

void VrObjLink::breakAllLinks() {
  VR_TRACE("VrObjLink::breakAllLinks");
  // The partners are taken first, in iteration order, so that hooks which
  // change this object's links cannot leave the walk on a recycled entry;
  // links a hook makes meanwhile are broken by the next round.
  while (!partners_.IsEmpty()) {
    std::vector<VrObjLink*> round;
    VrPosition pos = 0;
    for (VrObjLink* p = getFirstPtr(pos); p != nullptr; p = getNextPtr(pos)) round.push_back(p);
    // If a hook has already broken this link, breakLink finds no entry and returns without
    // touching the partner.
    for (VrObjLink* p : round) breakLink(p);
  }
}

VrObjLink* VrObjLink::getFirstPtr(VrPosition& pos) const {
  VR_TRACE("VrObjLink::getFirstPtr");
  if (partners_.IsEmpty()) {
    pos = 0;
    return nullptr;
  }
  pos = kPosBeforeFirst;
  return getNextPtr(pos);
}

VrObjLink* VrObjLink::getNextPtr(VrPosition& pos) const {
  VR_TRACE("VrObjLink::getNextPtr");
  // Position 0 marks the end of a walk; the second test covers a set emptied while walking.
  if (pos == 0 || partners_.IsEmpty()) {
    pos = 0;
    return nullptr;
  }
  return partners_.GetNextAssoc(pos);
}

}  // namespace vr
