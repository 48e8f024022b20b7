// Owning wrappers for GLib-family handles: every GObject, gchar string and other GLib resource
// the host keeps is held by one of these, so no code path frees by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace common {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GMainContextDeleter {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

struct GSourceDeleter {
  void operator()(GSource* s) const noexcept {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
// Destroys (detaches) and releases the source.
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

struct GChecksumDeleter {
  void operator()(GChecksum* c) const noexcept { g_checksum_free(c); }
};
using GChecksumPtr = std::unique_ptr<GChecksum, GChecksumDeleter>;

struct GUriDeleter {
  void operator()(GUri* u) const noexcept { g_uri_unref(u); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;

// Holds one reference to a GObject-derived instance.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;
  // Takes over a reference the caller owns (the result of a *_new() call).
  static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  // Adds a reference of its own (for borrowed pointers, such as signal arguments). A floating
  // reference (a fresh GtkWidget or GInitiallyUnowned) is sunk instead.
  static GObjectPtr retain(T* object) noexcept {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr& other) noexcept : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr& operator=(const GObjectPtr& other) noexcept {
    if (this != &other) *this = retain(other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset(T* object = nullptr) noexcept {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace common
