/*
 * Holds the one installed host in an atomic pointer, which Install swaps and Host reads from any
 * thread without a lock.
 */
#include "core/pluginhost.h"

#include <atomic>
#include <stdexcept>

namespace quenby::pluginhost {

namespace {
std::atomic<PluginHost*> g_host{nullptr};
}  // namespace

PluginHost* Install(PluginHost* host) { return g_host.exchange(host); }

PluginHost& Host() {
  PluginHost* h = g_host.load(std::memory_order_acquire);
  if (!h) throw std::logic_error("no plugin host installed");
  return *h;
}

}  // namespace quenby::pluginhost
