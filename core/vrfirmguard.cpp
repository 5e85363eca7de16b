/*
 * Keeps two process-wide hooks in atomics, so one thread can ask about the folder while another
 * installs or clears them.
 */
#include "core/vrfirmguard.h"

#include <atomic>
#include <cstdlib>

namespace vr {
namespace {
std::atomic<bool (*)()> heldHook{nullptr};
std::atomic<void (*)()> stopHook{nullptr};
}  // namespace

void setFirmGuardHooks(const FirmGuardHooks& hooks) {
  // The stop goes in first, so whoever sees the new held hook refuse also finds its stop.
  stopHook.store(hooks.stopTaken);
  heldHook.store(hooks.stillHeld);
}

void clearFirmGuardHooks() {
  heldHook.store(nullptr);
  stopHook.store(nullptr);
}

FirmGuardHooks firmGuardHooks() { return {heldHook.load(), stopHook.load()}; }

bool mayChangeFirm() {
  bool (*held)() = heldHook.load();
  return held == nullptr || held();
}

void stopFirmTaken() {
  if (void (*stop)() = stopHook.load()) stop();
  std::abort();
}

void requireFirm() {
  if (!mayChangeFirm()) stopFirmTaken();
}

}  // namespace vr
