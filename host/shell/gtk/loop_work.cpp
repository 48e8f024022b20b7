#include "shell/gtk/loop_work.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace shell::gtk {
namespace {

// Runs the std::function<void()> `data` points to; what it throws is reported, not fatal.
void run_work(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora: dispatched work failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "velmora: dispatched work failed\n");
  }
}

// A source's callback and destroy notify for a std::function<void()> it owns, run once.
gboolean run_once(gpointer data) {
  run_work(data);
  return G_SOURCE_REMOVE;
}
void free_work(gpointer data) {
  std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
}
gpointer owned_work(std::function<void()> work) {
  return std::make_unique<std::function<void()>>(std::move(work)).release();
}

}  // namespace

void run_soon(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned_work(std::move(work)), free_work);
}

common::GSourcePtr run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(source, run_once, owned_work(std::move(work)), free_work);
  g_source_attach(source, nullptr);
  return common::GSourcePtr(source);
}

}  // namespace shell::gtk
