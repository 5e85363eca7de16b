// The engine library's exports: the call gate and the instance functions.
// Built twice: libct827Sng.so (single-user) and libct827Mul.so
// (multi-user); each library holds its own instances.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "engine/gate/ctengine.h"
#include "engine/gate/ctgate.h"
#include "engine/gate/ctresult.h"
#include "engine/store/ctstore.h"

#define VR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vr::engine::Instance;

struct Registry {
  std::map<std::string, std::unique_ptr<Instance>> byName;
  Instance* current = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

Instance* find(CtGlobals* g) {
  for (auto& [name, inst] : registry().byName) {
    (void)name;
    if (&inst->g == g) return inst.get();
  }
  return nullptr;
}

}  // namespace

// Creates the named instance; null when the name is empty or taken.
VR_EXPORT CtGlobals* InitCtreeGV(const char* instanceName) {
  if (instanceName == nullptr || instanceName[0] == '\0') return nullptr;
  Registry& r = registry();
  if (r.byName.count(instanceName) != 0) return nullptr;
  auto inst = std::make_unique<Instance>(instanceName);
  CtGlobals* g = &inst->g;
  r.byName.emplace(instanceName, std::move(inst));
  return g;
}

// Closes everything the instance has open and releases it.
VR_EXPORT int32_t FreeCtreeGV(CtGlobals* instance) {
  Registry& r = registry();
  Instance* inst = find(instance);
  if (inst == nullptr) return vr::engine::CT_NOINST;
  if (r.current == inst) r.current = nullptr;
  const std::string name = inst->name();  // the key must outlive the instance
  r.byName.erase(name);
  return 0;
}

VR_EXPORT int32_t SetCtreeGV(CtGlobals* instance) {
  Instance* inst = find(instance);
  if (inst == nullptr) return vr::engine::CT_NOINST;
  registry().current = inst;
  return 0;
}

VR_EXPORT CtGlobals* GetCtreeGV(void) {
  Instance* inst = registry().current;
  return inst ? &inst->g : nullptr;
}

VR_EXPORT int32_t ctree(int32_t function, CtArgs* args) {
  Instance* inst = registry().current;
  if (inst == nullptr) return vr::engine::CT_NOINST;
  return inst->call(function, args);
}

VR_EXPORT void* TFRMKEY(int16_t keyNumber, void* key) {
  Instance* inst = registry().current;
  return inst ? inst->transformKey(keyNumber, key) : nullptr;
}

VR_EXPORT int32_t ctGETHGH(void) {
  Instance* inst = registry().current;
  return inst ? inst->high() : 0;
}

VR_EXPORT void ctSETHGH(int32_t high) {
  if (Instance* inst = registry().current) inst->setHigh(high);
}

VR_EXPORT int32_t _vtclose(void) {
  Instance* inst = registry().current;
  return inst ? inst->releaseHandles() : 0;
}

VR_EXPORT int32_t vtclose(void) { return _vtclose(); }

VR_EXPORT void getCtCompileVers(int32_t* major, int32_t* minor, int32_t* build, int32_t* revision) {
  if (major) *major = 8;
  if (minor) *minor = 27;
  if (build) *build = 159;
  if (revision) *revision = 24;
}

namespace {
std::atomic<CtFolderCheckFn> g_folderCheck{nullptr};
bool askFolderCheck() {
  CtFolderCheckFn check = g_folderCheck.load();
  return check == nullptr || check() != 0;
}
}  // namespace

// Sets the program's check whether it may still change its folder (null:
// always); the storage core asks it in each writing open and each create.
VR_EXPORT void ctSetFolderCheck(CtFolderCheckFn check) {
  g_folderCheck.store(check);
  vr::store::setMayChangeFolderCheck(check != nullptr ? askFolderCheck : nullptr);
}

// Which library this is: 0 single-user, 1 multi-user.
VR_EXPORT int32_t ctEngineMultiUser(void) { return VR_ENGINE_MULTI_USER; }
